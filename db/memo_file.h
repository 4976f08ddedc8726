// Accessor of a database's memo file for one field read or write: values of
// byte-set and memo fields live there as chains of 512-byte blocks, with a
// free list, block locks and the header lock at byte 0.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_format.h"

class CMemoFile {
public:
    // Stores a value's new first block number where the value's owner keeps
    // it (the record); answers a database error code, 0 on success.
    using StoreFirst = std::function<int32_t(int32_t newFirst)>;

    // An accessor over the database's memo file (none: every call but an
    // empty read answers -59).  It does not own the file.
    explicit CMemoFile(CCryptFile* file) : m_file(file) {}
    virtual ~CMemoFile() = default;

    // Empties the buffer, then appends the value of the chain that starts at
    // `first` (nothing for 0).  Answers 0, -59 for a missing file or a
    // damaged chain, -13 when another process holds a block of the chain;
    // on failure the buffer holds the bytes of the blocks read so far.
    int32_t Read(int32_t first, std::vector<uint8_t>& buffer);

    // Stores n bytes as the value's chain, reusing the chain that starts at
    // `old` (0: the value was empty); newFirst receives the new chain's first
    // block, 0 for n of 0, the same as old whenever both are non-empty.
    //
    // When the first block changes and storeFirst is given, it is called once
    // with the new number after the new chain is written and before any
    // block of the old chain is freed; a failure it answers ends the write
    // with that code, the old chain still whole.  Without storeFirst the
    // caller stores newFirst itself after a successful write.
    //
    // Answers 0, -59 for a missing file or a damaged memo file, or the code
    // of a lock that another process holds (-13).  A refused write has
    // written nothing.  A write cut short by a kill leaves the value old,
    // new or torn, perhaps with blocks that belong to nothing, but never a
    // block in two chains or in a chain and on the free list.
    int32_t Write(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst,
                  const StoreFirst& storeFirst = {});

private:
    CCryptFile* m_file;
};

// Block locks held by one Read or Write, as byte positions of the memo file.
using MemoHeldList = std::vector<int32_t>;

// Each answers 0 or the code of the lock or unlock that failed.
// Locks the byte at position and lists it; nothing when it is listed already.
int32_t ChainLockAdd(CCryptFile& file, int32_t position, MemoHeldList& held);
// Unlocks a listed position and takes it off the list; nothing when unlisted.
int32_t ChainLockRemove(CCryptFile& file, int32_t position, MemoHeldList& held);
// Unlocks every listed position and empties the list; the last failure's code.
int32_t ChainUnlockFrom(CCryptFile& file, MemoHeldList& held);
// Hand over hand: locks position, then unlocks the list's first position,
// whose place it takes (an empty list just lists it).
int32_t ChainLockMove(CCryptFile& file, int32_t position, MemoHeldList& held);

// Trims the free list of a memo file opened for writing, as an open repairs
// it: the list is kept up to its first block that lies outside 1 ..
// BlockCount - 1, comes back, is in use or cannot be read, FreeBlockCount
// becomes the number of blocks kept (FirstFreeBlock 0 when none is), and the
// header is written back when it changed.  The header copy is updated.
// Platform failures propagate.
void MemoTrimFreeList(CCryptFile& file, MemoHeader& header);
