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
    // `first` (nothing for 0), locking one block at a time hand over hand.
    // Answers 0, -59 for a missing file or a damaged chain (one that leaves
    // the file, returns to a block or holds a used length above 500), -13
    // when another process holds a block of the chain; on failure the buffer
    // holds the bytes of the blocks read so far.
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
    // The write reads the blocks it reuses, takes, frees or cuts off the
    // file's end and their neighbours on the free list, nothing more, and
    // locks each run of adjacent blocks it writes as one range (byte 0 too
    // when the header changes) before it writes anything.  It holds at most
    // 32 such ranges: those of a chain of more runs are locked and released
    // again before the first write, and written without their locks.
    //
    // Answers 0, -59 for a missing file, a damaged memo file or a failed
    // allocation, or the code of a lock that another process holds (-13).  A
    // refused write has written nothing.  A write cut short by a kill leaves
    // the value old, new or torn, perhaps with blocks that belong to
    // nothing, but never a block in two chains or in a chain and on the free
    // list, nor a file shorter than its header counts.
    int32_t Write(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst,
                  const StoreFirst& storeFirst = {});

private:
    CCryptFile* m_file;
};

// Block locks held by one Read, as byte positions of the memo file.
using MemoHeldList = std::vector<int32_t>;

// Unlocks every listed position and empties the list; answers the last
// failing unlock's code, 0 when none failed.
int32_t ChainUnlockFrom(CCryptFile& file, MemoHeldList& held);
// Hand over hand: locks the byte at position, then unlocks the list's first
// position, whose place it takes (an empty list just lists it).  Answers 0
// or the failing lock's or unlock's code, with the list as it was.
int32_t ChainLockMove(CCryptFile& file, int32_t position, MemoHeldList& held);

// Repairs the memo file of a database opened for writing, as its open
// does; `header` is the header as read and checked, and is updated.
//
// When the file is BlockCount whole blocks long, only the free list is
// checked.  Otherwise chainFirsts is called once for the first
// block of every value that the records name, and every chain is followed,
// each block once: BlockCount becomes the file's blocks or more, so that no
// block a chain names lies beyond it, and the file is extended to it; a
// chain block cut off the file is written as a block that reads -59 and
// that no write takes, frees or cuts.  The free list is then kept up to its first block
// that is out of range, comes back, is in use, cannot be read or is named by
// a chain (FreeBlockCount the blocks kept, FirstFreeBlock 0 when none is),
// each block kept gets the PrevBlock the list gives it, and the header's
// counts are written back when they changed.  Platform failures propagate.
void MemoRepairForWriting(CCryptFile& file, MemoHeader& header,
                          const std::function<std::vector<int32_t>()>& chainFirsts);
