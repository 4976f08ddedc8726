/*
 * Enciphers a file with RC4 by position, so that a byte range can be read or written without
 * processing the data before it. SetPassword turns the password into a 32-digit digest and a
 * starting RC4 state, kept separately for reading and writing. Read and Write hand the file
 * position and the bytes to Crypt, which cuts the range into 4096-byte blocks and gives each its
 * own key. RC4 is an XOR, so the same routine enciphers and deciphers.
 */
#include "db/crypt_file.h"

#include <algorithm>
#include <cstring>
#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <vector>

#include "platform/system.h"

// Ctx casts an Rc4State to nettle's context; a smaller state would let nettle write past its end.
static_assert(sizeof(Rc4State) == sizeof(arcfour_ctx), "RC4 state layout");

namespace {

arcfour_ctx* Ctx(Rc4State& s) {
    return reinterpret_cast<arcfour_ctx*>(&s);
}

void StoreLe32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
    at[2] = uint8_t(v >> 16);
    at[3] = uint8_t(v >> 24);
}

uint32_t LoadLe32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

constexpr uint64_t kCryptBlock = 4096;

}  // namespace

void Rc4Init(const uint8_t* key, size_t keyLength, Rc4State& state) {
    // The key schedule reads key byte (i mod length) for i = 0 .. 255, so
    // bytes beyond the 256th never count.
    const uint8_t none = 0;
    if (keyLength == 0) {
        key = &none;
        keyLength = 1;
    }
    arcfour_set_key(Ctx(state), std::min<size_t>(keyLength, ARCFOUR_MAX_KEY_SIZE), key);
}

// Advances the stream by enciphering throwaway bytes, so the cost grows with n: 2500 goes as 1024,
// 1024 and 452.
void Rc4Skip(size_t n, Rc4State& state) {
    uint8_t scratch[1024];
    while (n > 0) {
        size_t piece = std::min(n, sizeof scratch);
        std::memset(scratch, 0, piece);
        arcfour_crypt(Ctx(state), piece, scratch, scratch);
        n -= piece;
    }
}

void Rc4Xor(uint8_t* bytes, size_t n, Rc4State& state) {
    if (n > 0) arcfour_crypt(Ctx(state), n, bytes, bytes);
}

void Md5Hex(const void* bytes, size_t length, char out[33]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, length, static_cast<const uint8_t*>(bytes));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    plat::SecureFill(&ctx, sizeof ctx);
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[32] = 0;
}

// Swapping the digits of each pair and then reversing the whole string reverses the byte order but
// keeps each byte's digits in order: "12ab" becomes "21ba", then "ab12".
void DbPasswordDigest(const void* password, size_t length, char out[33]) {
    char h[33];
    Md5Hex(password, length, h);
    for (int k = 0; k < 16; ++k) std::swap(h[2 * k], h[2 * k + 1]);
    std::reverse(h, h + 32);
    std::memcpy(out, h, 32);
    out[32] = 0;
}

CCryptFile::CCryptFile(const char* password, int32_t startOffset) {
    SetPassword(password, startOffset);
}

CCryptFile::~CCryptFile() = default;

void CCryptFile::SetPassword(const char* password, int32_t startOffset) {
    StartOffset = startOffset < 0 ? 0 : startOffset;
    std::memset(Digest, 0, sizeof Digest);
    std::memset(&ReadState, 0, sizeof ReadState);
    std::memset(WriteDigest, 0, sizeof WriteDigest);
    std::memset(&WriteState, 0, sizeof WriteState);
    if (!password || !*password) return;
    const size_t length = std::strlen(password);
    Rc4Init(reinterpret_cast<const uint8_t*>(password), length, ReadState);
    DbPasswordDigest(password, length, Digest);
    std::memcpy(WriteDigest, Digest, sizeof Digest);
    WriteState = ReadState;
}

uint32_t CCryptFile::Read(void* buffer, uint32_t count) {
    if (!IsEnciphered()) return CFile::Read(buffer, count);
    // Taken before CFile::Read moves the position, since the key stream depends on where the bytes
    // began.
    const uint64_t position = GetPosition();
    const uint32_t got = CFile::Read(buffer, count);
    if (got > 0) Crypt(position, static_cast<uint8_t*>(buffer), got, ForReading);
    return got;
}

void CCryptFile::Write(const void* buffer, uint32_t count) {
    if (!IsEnciphered()) {
        CFile::Write(buffer, count);
        return;
    }
    if (count == 0) return;
    // The caller's buffer is const, so a copy is enciphered.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    Crypt(GetPosition(), copy.data(), copy.size(), ForWriting);
    CFile::Write(copy.data(), count);
}

void CCryptFile::SetFilePath(const std::string& path) {
    CFile::SetFilePath(path);
}

void CCryptFile::Crypt(uint64_t position, uint8_t* bytes, size_t n, Direction direction) const {
    if (n == 0) return;
    const uint64_t start = uint64_t(StartOffset);
    if (position < start) {
        // Bytes before StartOffset stay clear: with StartOffset 100, position 90 and n 30, 10
        // bytes are passed over and 20 enciphered from position 100.
        const uint64_t clear = start - position;
        if (clear >= n) return;
        bytes += clear;
        n -= size_t(clear);
        position = start;
    }
    const char* digest = direction == ForReading ? Digest : WriteDigest;
    // Works on a copy, so the stored state stays at the start of its stream for the next call.
    Rc4State base = direction == ForReading ? ReadState : WriteState;

    // The block words W(b), W(b + 1), ... of every block the range touches.
    const uint64_t firstBlock = position / kCryptBlock;
    // Block b's word lies 4 * b bytes into the password's stream; block 3 skips 12 bytes.
    Rc4Skip(size_t(4 * firstBlock), base);
    // A range touches at most n / 4096 + 2 blocks: 2 bytes at offset 4095 already need two words.
    // The zeros turn the XOR into plain key stream.
    std::vector<uint8_t> words(4 * (n / kCryptBlock) + 8, 0);
    Rc4Xor(words.data(), words.size(), base);

    uint64_t block = firstBlock;
    size_t offset = size_t(position % kCryptBlock);
    size_t wordIndex = 0;
    while (n > 0) {
        const uint32_t w = LoadLe32(&words[4 * wordIndex]);
        uint8_t key[40];
        StoreLe32(key, w);
        std::memcpy(key + 4, digest, 32);
        StoreLe32(key + 36, w ^ uint32_t(block));
        Rc4State stream;
        Rc4Init(key, sizeof key, stream);
        // Skipping by the offset gives a file byte the same stream byte whichever range reaches
        // it. Position 5000 is block 1, offset 904, so 940 bytes are skipped.
        Rc4Skip(36 + offset, stream);
        const size_t piece = std::min(n, size_t(kCryptBlock) - offset);
        Rc4Xor(bytes, piece, stream);
        bytes += piece;
        n -= piece;
        ++block;
        ++wordIndex;
        // Only the first block can be entered midway.
        offset = 0;
    }
}
