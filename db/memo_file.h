// Accessor of a database's memo file for one field read or write: values of
// byte-set and memo fields live there as chains of 512-byte blocks, with a
// free list, block locks and the header lock at byte 0.
#pragma once

#include <cstdint>
#include <vector>

#include "db/crypt_file.h"

class CMemoFile {
public:
    explicit CMemoFile(CCryptFile* file) : m_file(file) {}
    virtual ~CMemoFile() = default;

    // Empties the buffer, then appends the value of the chain that starts at
    // `first` (nothing for 0).
    int32_t Read(int32_t first, std::vector<uint8_t>& buffer);
    // Stores n bytes as the value's chain, reusing the chain that starts at
    // `old`; newFirst is 0 for n of 0.
    int32_t Write(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst);

private:
    CCryptFile* m_file;
};

// Block locks held by one Read or Write, as byte positions of the memo file.
using MemoHeldList = std::vector<int32_t>;

int32_t ChainLockAdd(CCryptFile& file, int32_t position, MemoHeldList& held);
int32_t ChainLockRemove(CCryptFile& file, int32_t position, MemoHeldList& held);
int32_t ChainUnlockFrom(CCryptFile& file, MemoHeldList& held);
int32_t ChainLockMove(CCryptFile& file, int32_t position, MemoHeldList& held);
