// The file object of every engine file: the platform file class with
// enciphering from a start offset on.  With no or an empty password it is a
// plain file.  The key stream depends only on the password and the file
// position, so any range can be read or written on its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

struct Rc4State {
    uint8_t S[256];
    uint8_t i;
    uint8_t j;
};

void Rc4Init(const uint8_t* key, size_t keyLength, Rc4State& state);
void Rc4Skip(size_t n, Rc4State& state);
void Rc4Xor(uint8_t* bytes, size_t n, Rc4State& state);

// MD5 of the bytes as 32 lower-case hexadecimal characters and a NUL.  The
// working state, which holds the bytes themselves, is wiped before it ends.
void Md5Hex(const void* bytes, size_t length, char out[33]);
// The password digest: the MD5 bytes from the last to the first, each high
// nibble first, and a NUL.
void DbPasswordDigest(const void* password, size_t length, char out[33]);

class CCryptFile : public CFile {
public:
    // A closed file keyed with the password (nullptr or "" for a plain file).
    CCryptFile(const char* password, int32_t startOffset);
    ~CCryptFile() override;

    void SetPassword(const char* password, int32_t startOffset);

    uint32_t Read(void* buffer, uint32_t count) override;
    void Write(const void* buffer, uint32_t count) override;
    void SetFilePath(const std::string& path) override;

    enum Direction { ForReading, ForWriting };
    // XORs the bytes with the key stream of positions position .. position + n - 1.
    void Crypt(uint64_t position, uint8_t* bytes, size_t n, Direction direction) const;

    bool IsEnciphered() const { return Digest[0] != 0; }

    int32_t StartOffset = 0;
    char Digest[33] = {};
    Rc4State ReadState = {};
    char WriteDigest[33] = {};
    Rc4State WriteState = {};
};
