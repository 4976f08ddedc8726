#include "db/memo_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_format.h"

namespace {

// Every block's first byte must be a 32-bit signed byte position, so a memo
// file holds at most this many blocks (block 0 included).
constexpr int32_t kMaxBlockCount = int32_t((int64_t(INT32_MAX) + 1) / kMemoBlockSize);

constexpr int32_t kHeadSize = int32_t(sizeof(MemoBlockHead));

// The used length that an open writes into a block of a chain whose bytes
// were cut off the file: no block holds it, so the chain reads -59, and no
// write reuses, frees, takes or cuts the block.
constexpr int32_t kCutAwayUsedLength = -1;

// Most separate lock ranges a write holds while it writes.  Every lock call
// of the system goes through all the ranges held on the file, so a chain of
// many runs has the rest of its runs checked free before the first write,
// not held.
constexpr size_t kMaxHeldRanges = 32;

int32_t BlockPosition(int32_t block) {
    return block * kMemoBlockSize;
}

// Reads n bytes at pos; false when fewer arrived.  Platform failures
// propagate to the caller's guard.
bool ReadAt(CCryptFile& file, int32_t pos, void* buffer, int32_t n) {
    file.Seek(pos, CFile::begin);
    return file.Read(buffer, uint32_t(n)) == uint32_t(n);
}

void WriteAt(CCryptFile& file, int32_t pos, const void* bytes, int32_t n) {
    file.Seek(pos, CFile::begin);
    file.Write(bytes, uint32_t(n));
}

bool UsedLengthValid(int32_t used) {
    return used >= 0 && used <= kMemoPayloadSize;
}

// Number of whole blocks in the file, limited to what a position can address.
int32_t BlocksInFile(const CCryptFile& file) {
    const uint64_t blocks = file.GetLength() / uint64_t(kMemoBlockSize);
    return int32_t(std::min<uint64_t>(blocks, uint64_t(kMaxBlockCount)));
}

// A platform file failure as a code; a failure that names no cause still
// counts as a failed access of the memo file.
int32_t CodeOf(const CFileException& e) {
    const int32_t code = DbErrorFromFileException(e);
    return code != DbOk ? code : DbErrMemoAccess;
}

// Runs one step with the file failures turned into codes.
template <typename Step>
int32_t Guarded(Step&& step) {
    try {
        return step();
    } catch (const CFileException& e) {
        return CodeOf(e);
    } catch (...) {
        return DbErrMemoAccess;
    }
}

// The blocks one call has met, so that a damaged chain or free list that
// comes back to a block ends the call instead of looping or cross-linking.
class BlockSet {
public:
    bool Contains(int32_t block) const {
        return block >= 0 && size_t(block) < m_bits.size() && m_bits[size_t(block)];
    }
    // False when the block was already in the set.
    bool Insert(int32_t block) {
        if (Contains(block)) return false;
        Reserve(block);
        m_bits[size_t(block)] = true;
        return true;
    }
    void Erase(int32_t block) {
        if (Contains(block)) m_bits[size_t(block)] = false;
    }
    // Makes room up to the block, so that inserting it allocates nothing.
    void Reserve(int32_t block) {
        if (size_t(block) >= m_bits.size()) m_bits.resize(size_t(block) + 1, false);
    }

private:
    std::vector<bool> m_bits;
};

// The one rule for a block that may stand on the free list: a number within
// 1 .. blockCount - 1 that is not in `met`, whose head reads whole and holds
// a used length of 0.  `head` receives the head read.
bool ReadSoundFreeHead(CCryptFile& file, int32_t block, int32_t blockCount, const BlockSet& met,
                       MemoBlockHead& head) {
    if (block < 1 || block >= blockCount || met.Contains(block)) return false;
    return ReadAt(file, BlockPosition(block), &head, kHeadSize) && head.UsedLength == 0;
}

// The block locks of one write.  A run of adjacent blocks is locked as one
// range of whole blocks: that takes every block's lock byte, as readers take
// them, and costs one call.  At most kMaxHeldRanges ranges of a chain are
// held; the ones beyond are locked and released at once, which still
// refuses the write when another process holds one of their blocks then,
// and their blocks are written without their locks (the record's lock keeps
// the value's other readers and writers out meanwhile).
class BlockLocks {
public:
    explicit BlockLocks(CCryptFile& file) : m_file(file) {}
    ~BlockLocks() { ReleaseAll(); }
    BlockLocks(const BlockLocks&) = delete;
    BlockLocks& operator=(const BlockLocks&) = delete;

    bool Holds(int32_t block) const { return m_held.Contains(block); }

    // Locks one block and holds it; 0, nothing done, when it is held already.
    int32_t Hold(int32_t block) {
        if (Holds(block)) return DbOk;
        return Lock(block, block, true);
    }

    // Locks the blocks that are not held yet, each run of adjacent numbers
    // in the order given as one range.  Answers the first failing lock's code.
    int32_t LockRuns(const std::vector<int32_t>& blocks) {
        int32_t lo = 0;
        int32_t hi = -1;
        for (const int32_t b : blocks) {
            if (Holds(b)) continue;
            if (hi >= lo && b == hi + 1) {
                hi = b;
            } else if (hi >= lo && b == lo - 1) {
                lo = b;
            } else {
                if (int32_t code = LockRun(lo, hi)) return code;
                lo = hi = b;
            }
        }
        return LockRun(lo, hi);
    }

    void ReleaseAll() {
        for (const Range& r : m_ranges) {
            DbLockFileSpan(m_file, Start(r.First), Length(r.First, r.Last), 0);
            for (int32_t b = r.First; b <= r.Last; ++b) m_held.Erase(b);
        }
        m_ranges.clear();
        m_chainRanges = 0;
    }

private:
    struct Range {
        int32_t First;
        int32_t Last;
    };

    static uint64_t Start(int32_t first) { return uint64_t(BlockPosition(first)); }
    static uint64_t Length(int32_t first, int32_t last) {
        return uint64_t(last - first + 1) * uint64_t(kMemoBlockSize);
    }

    int32_t LockRun(int32_t lo, int32_t hi) {
        if (hi < lo) return DbOk;
        const bool hold = m_chainRanges < kMaxHeldRanges;
        if (hold) ++m_chainRanges;
        return Lock(lo, hi, hold);
    }

    int32_t Lock(int32_t first, int32_t last, bool hold) {
        // Room is made first, so that a failed allocation leaves no lock.
        if (hold) {
            if (m_ranges.size() == m_ranges.capacity()) m_ranges.reserve(2 * m_ranges.size() + 8);
            m_held.Reserve(last);
        }
        const int32_t code = DbLockFileSpan(m_file, Start(first), Length(first, last), 1);
        if (code != DbOk) return code;
        if (!hold) {
            DbLockFileSpan(m_file, Start(first), Length(first, last), 0);
            return DbOk;
        }
        m_ranges.push_back({first, last});
        for (int32_t b = first; b <= last; ++b) m_held.Insert(b);
        return DbOk;
    }

    CCryptFile& m_file;
    std::vector<Range> m_ranges;
    size_t m_chainRanges = 0;
    BlockSet m_held;
};

// One CMemoFile::Write.
//
// It first reads what the write depends on (the old chain, the blocks it
// takes from the free list, the blocks around a cut of the file's end) and
// locks every block it will write, and byte 0 whenever the header changes.
// A lock held elsewhere, or a damaged chain, therefore refuses the write
// before anything is written, and the old value stays whole.
//
// Then it writes, in an order that a kill between any two writes cannot
// turn into a block that a chain holds while it is also free or beyond
// BlockCount, nor into a file shorter than BlockCount blocks:
//   1. when blocks are taken at the end, the file's new length, and then the
//      header whenever blocks are taken, so that they leave the free list
//      (or are counted) before anything is written into them;
//   2. the chain's new blocks, the last first, so that no block is pointed
//      at before it is written;
//   3. the blocks of the old chain that the value keeps, in place; the last
//      of them unlinks the rest;
//   4. the record's new first block, when it changes (the caller's hook),
//      before any block of the old chain is freed;
//   5. the blocks that left the chain, as free blocks or, where they are cut
//      off, as unused ones; the links of the free list around them and
//      around the blocks cut off;
//   6. the header, when blocks were freed;
//   7. the file's new length, when free blocks were cut off its end.
// A kill may leave the value being written old, new or torn, and blocks that
// belong to nothing (lost space); never a block in two places.
//
// The free list is read only where the write takes blocks from its front,
// puts blocks before its front, or cuts blocks out of it.  A block is taken
// off the list by its own links, and only when its neighbours' links name
// it in turn; a block whose links do not hold so belongs to nothing, and a
// list that leaves the blocks, returns or reaches a block in use ends there.
class MemoWriter {
public:
    MemoWriter(CCryptFile& file, const CMemoFile::StoreFirst& storeFirst)
        : m_file(file), m_storeFirst(storeFirst), m_locks(file) {}

    int32_t Run(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
        const int32_t code = Guarded([&] { return Body(bytes, n, old, newFirst); });
        if (m_headerLocked) DbLockFileRange(m_file, 0, 0);
        m_locks.ReleaseAll();
        return code;
    }

private:
    // A block head that the write changes: as read, and as it is to be.
    struct Neighbour {
        MemoBlockHead Read;
        MemoBlockHead Want;
    };

    int32_t Body(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
        if (n > 0 && !bytes) return DbErrMemoAccess;
        const int64_t need = (int64_t(n > 0 ? n : 0) + kMemoPayloadSize - 1) / kMemoPayloadSize;
        int32_t code = WalkOldChain(old);
        if (code != DbOk) return code;
        const int64_t kept = std::min<int64_t>(need, int64_t(m_old.size()));
        if (need != int64_t(m_old.size())) {
            code = LoadHeader();
            if (code != DbOk) return code;
        }
        if (need > int64_t(m_old.size())) {
            code = TakeBlocks(need - int64_t(m_old.size()));
            if (code != DbOk) return code;
        } else if (need < int64_t(m_old.size())) {
            code = PlanFreeing(size_t(kept));
            if (code != DbOk) return code;
        }

        // Every block written is locked before the first write.
        std::vector<int32_t> written(m_old);
        written.insert(written.end(), m_taken.begin(), m_taken.end());
        for (const auto& [block, neighbour] : m_neighbours) written.push_back(block);
        code = m_locks.LockRuns(written);
        if (code != DbOk) return code;

        // The new chain: the kept blocks of the old one, then the taken ones.
        std::vector<int32_t> chain(m_old.begin(), m_old.begin() + kept);
        chain.insert(chain.end(), m_taken.begin(), m_taken.end());
        newFirst = chain.empty() ? 0 : chain.front();

        if (!m_taken.empty()) {
            const uint64_t length = uint64_t(m_header.BlockCount) * uint64_t(kMemoBlockSize);
            if (m_file.GetLength() < length) m_file.SetLength(length);
            WriteHeader();
        }
        for (size_t i = chain.size(); i-- > size_t(kept);) WriteChainBlock(chain, i, bytes, n);
        for (size_t i = 0; i < size_t(kept); ++i) WriteChainBlock(chain, i, bytes, n);
        if (newFirst != old && m_storeFirst) {
            code = m_storeFirst(newFirst);
            if (code != DbOk) return code;
        }
        if (need < int64_t(m_old.size())) {
            WriteFreedBlocks();
            WriteHeader();
            if (m_cutFrom < m_countBefore) {
                m_file.SetLength(uint64_t(m_cutFrom) * uint64_t(kMemoBlockSize));
            }
        }
        return DbOk;
    }

    // Locks byte 0 and reads the header, once per write.
    int32_t LoadHeader() {
        if (m_headerLoaded) return DbOk;
        const int32_t code = DbLockFileRange(m_file, 0, 1);
        if (code != DbOk) return code;
        m_headerLocked = true;
        if (!ReadAt(m_file, 0, &m_header, int32_t(sizeof m_header))) return DbErrMemoAccess;
        const MemoHeader& h = m_header;
        if (h.BlockCount < 1 || h.BlockCount > kMaxBlockCount) return DbErrMemoAccess;
        if (h.FreeBlockCount < 0 || h.FreeBlockCount >= h.BlockCount) return DbErrMemoAccess;
        if (h.FirstFreeBlock < 0 || h.FirstFreeBlock >= h.BlockCount) return DbErrMemoAccess;
        m_headerLoaded = true;
        m_countBefore = h.BlockCount;
        return DbOk;
    }

    void WriteHeader() { WriteAt(m_file, 0, &m_header, int32_t(sizeof m_header)); }

    bool InHeaderRange(int32_t block) const { return block >= 1 && block < m_header.BlockCount; }

    // Reads a block's 12-byte head; -59 when it is short or its used length
    // cannot be a block's.
    int32_t ReadHead(int32_t block, MemoBlockHead& head) {
        if (!ReadAt(m_file, BlockPosition(block), &head, kHeadSize)) return DbErrMemoAccess;
        return UsedLengthValid(head.UsedLength) ? DbOk : DbErrMemoAccess;
    }

    // Reads every block of the old chain.  Rewriting a chain in place needs
    // no header, so the chain is bounded by the file's length.  The record's
    // lock keeps every other writer of the value out while it is read.
    int32_t WalkOldChain(int32_t old) {
        if (old == 0) return DbOk;
        const int32_t fileBlocks = BlocksInFile(m_file);
        for (int32_t b = old; b != 0;) {
            if (b < 1 || b >= fileBlocks || !m_seen.Insert(b)) return DbErrMemoAccess;
            MemoBlockHead head;
            const int32_t code = ReadHead(b, head);
            if (code != DbOk) return code;
            m_old.push_back(b);
            b = head.NextBlock;
        }
        return DbOk;
    }

    // Takes `count` blocks for the chain: from the front of the free list,
    // then from the end of the file.  Only the header copy changes.
    int32_t TakeBlocks(int64_t count) {
        int32_t c = m_header.FirstFreeBlock;
        int32_t listed = m_header.FreeBlockCount;
        while (count > 0 && listed > 0) {
            MemoBlockHead head;
            if (!ReadSoundFreeHead(m_file, c, m_header.BlockCount, m_seen, head)) {
                listed = 0;
                break;
            }
            m_seen.Insert(c);
            m_taken.push_back(c);
            --count;
            --listed;
            c = head.NextBlock;
            // A list shorter than its count ends here.
            if (listed > 0 && (!InHeaderRange(c) || m_seen.Contains(c))) listed = 0;
        }
        m_header.FreeBlockCount = listed;
        m_header.FirstFreeBlock = listed > 0 ? c : 0;
        for (; count > 0; --count) {
            if (m_header.BlockCount >= kMaxBlockCount) return DbErrMemoAccess;
            c = m_header.BlockCount++;
            m_seen.Insert(c);
            m_taken.push_back(c);
        }
        return DbOk;
    }

    // The head of a block as this write will leave it: changed already by
    // the planning, or read (false when it is not a sound free block).
    bool FreeHead(int32_t block, int32_t blockCount, MemoBlockHead& head) {
        const auto it = m_neighbours.find(block);
        if (it != m_neighbours.end()) {
            head = it->second.Want;
            return block >= 1 && block < blockCount;
        }
        return ReadSoundFreeHead(m_file, block, blockCount, m_seen, head);
    }

    // Notes a new head for a free block, which the write holds locked.
    void ChangeHead(int32_t block, const MemoBlockHead& read, const MemoBlockHead& want) {
        const auto [it, added] = m_neighbours.try_emplace(block, Neighbour{read, want});
        if (!added) it->second.Want = want;
    }

    // Plans the freeing of the old chain's blocks after the first `kept`:
    // which of them are cut off the end of the file with the free blocks
    // before them, and the free list they join.  Nothing is written.
    int32_t PlanFreeing(size_t kept) {
        m_freed.assign(m_old.begin() + kept, m_old.end());
        bool endSeen = false;
        for (const int32_t b : m_freed) {
            if (!InHeaderRange(b)) return DbErrMemoAccess;
            endSeen = endSeen || b == m_header.BlockCount - 1;
        }
        m_listFirst = m_header.FreeBlockCount > 0 ? m_header.FirstFreeBlock : 0;
        m_listCount = m_listFirst != 0 ? m_header.FreeBlockCount : 0;
        m_cutFrom = m_header.BlockCount;
        if (endSeen) PlanCut();

        // The freed blocks that stay go before the list's first block, which
        // takes the last of them as its PrevBlock.  A first block that is not
        // a sound free block ends the list.
        MemoBlockHead head;
        if (m_listCount > 0 && !FreeHead(m_listFirst, m_cutFrom, head)) {
            m_listFirst = 0;
            m_listCount = 0;
        }
        const int32_t last = LastStaying();
        if (last != 0 && m_listCount > 0) {
            const MemoBlockHead read = head;
            head.PrevBlock = last;
            if (int32_t code = m_locks.Hold(m_listFirst)) return code;
            ChangeHead(m_listFirst, read, head);
        }
        return DbOk;
    }

    // The last freed block that stays in the file.
    int32_t LastStaying() const {
        for (size_t i = m_freed.size(); i-- > 0;) {
            if (m_freed[i] < m_cutFrom) return m_freed[i];
        }
        return 0;
    }

    // Walks down from the file's last block over the blocks this write
    // frees and the blocks that are free or belong to nothing, and marks
    // them to be cut off (m_cutFrom).  A free block leaves the list through
    // its own links once they are checked: its PrevBlock must name a free
    // block below it whose NextBlock names it back (or it is the list's
    // first), and its NextBlock a free block below it whose PrevBlock names
    // it back (or 0).  A block whose PrevBlock does not hold so belongs to
    // nothing and is cut as it is.  A block in use, one locked elsewhere,
    // or a list block whose successor does not hold ends the walk without
    // failing the write.
    void PlanCut() {
        BlockSet freed;
        for (const int32_t b : m_freed) freed.Insert(b);
        int32_t j = m_header.BlockCount - 1;
        for (; j > 0; --j) {
            if (freed.Contains(j)) continue;
            // A block the value keeps is in use.
            if (m_seen.Contains(j)) break;
            MemoBlockHead head{};
            const auto it = m_neighbours.find(j);
            if (it != m_neighbours.end()) {
                head = it->second.Want;
            } else {
                // A block beyond the end of the file was counted but never
                // written: it belongs to nothing.
                if (!ReadAt(m_file, BlockPosition(j), &head, kHeadSize)) continue;
                if (head.UsedLength != 0) break;
                // Read again under its lock: a block that another writer
                // fills in place is locked while it is written.
                if (m_locks.Hold(j) != DbOk) break;
                if (!ReadAt(m_file, BlockPosition(j), &head, kHeadSize)) continue;
                if (head.UsedLength != 0) break;
            }
            const bool first = m_listCount > 0 && j == m_listFirst;
            const int32_t p = head.PrevBlock;
            // The list's only block has no successor, whatever it names.
            const int32_t s = first && m_listCount == 1 ? 0 : head.NextBlock;
            MemoBlockHead ph{};
            MemoBlockHead sh{};
            const bool prevHolds = !first && p >= 1 && p < j && FreeHead(p, j, ph) && ph.NextBlock == j;
            if (!first && !prevHolds) continue;  // belongs to nothing
            const bool nextHolds = s == 0 || (s >= 1 && s < j && FreeHead(s, j, sh) && sh.PrevBlock == j);
            if (!nextHolds) break;
            if (first) {
                m_listFirst = s;
            } else {
                // Both neighbours are locked before either changes.
                if (m_locks.Hold(p) != DbOk || (s != 0 && m_locks.Hold(s) != DbOk)) break;
                MemoBlockHead want = ph;
                want.NextBlock = s;
                ChangeHead(p, ph, want);
                if (s != 0) {
                    want = sh;
                    want.PrevBlock = p;
                    ChangeHead(s, sh, want);
                }
            }
            m_listCount = m_listFirst == 0 ? 0 : std::max(m_listCount - 1, 0);
        }
        m_cutFrom = j + 1;
    }

    // Fills the block image of chain block i and writes it whole.
    void WriteChainBlock(const std::vector<int32_t>& chain, size_t i, const uint8_t* bytes, int32_t n) {
        const int64_t from = int64_t(i) * kMemoPayloadSize;
        const int32_t k = int32_t(std::min<int64_t>(int64_t(n) - from, kMemoPayloadSize));
        std::memcpy(m_image.Payload, bytes + from, size_t(k));
        std::memset(m_image.Payload + k, 0, size_t(kMemoPayloadSize - k));
        m_image.UsedLength = k;
        m_image.PrevBlock = i == 0 ? 0 : chain[i - 1];
        m_image.NextBlock = i + 1 < chain.size() ? chain[i + 1] : 0;
        WriteAt(m_file, BlockPosition(chain[i]), &m_image, kMemoBlockSize);
    }

    // Writes the freed blocks that stay as free blocks, in chain order, at
    // the front of the list, and the ones cut off as unused blocks; mends
    // the list's links around them and around the blocks cut off, and sets
    // the header copy.
    void WriteFreedBlocks() {
        std::memset(&m_image, 0, sizeof m_image);
        int32_t firstStaying = 0;
        int32_t prev = 0;
        int32_t staying = 0;
        for (const int32_t b : m_freed) {
            if (b >= m_cutFrom) {
                const MemoBlockHead unused{};
                WriteAt(m_file, BlockPosition(b), &unused, kHeadSize);
                continue;
            }
            // A staying block's image is written once its successor is known.
            if (prev != 0) {
                m_image.NextBlock = b;
                WriteAt(m_file, BlockPosition(prev), &m_image, kMemoBlockSize);
            } else {
                firstStaying = b;
            }
            m_image.PrevBlock = prev;
            m_image.NextBlock = 0;
            prev = b;
            ++staying;
        }
        if (prev != 0) {
            m_image.NextBlock = m_listCount > 0 ? m_listFirst : 0;
            WriteAt(m_file, BlockPosition(prev), &m_image, kMemoBlockSize);
        }
        for (const auto& [block, n] : m_neighbours) {
            if (block >= m_cutFrom) continue;
            if (std::memcmp(&n.Read, &n.Want, sizeof n.Want) != 0) WriteAt(m_file, BlockPosition(block), &n.Want, kHeadSize);
        }
        // A list that was longer than its blocks (a damaged count) is
        // counted as what the file can hold.
        m_header.FreeBlockCount = std::min(staying + m_listCount, m_cutFrom - 1);
        m_header.FirstFreeBlock = firstStaying != 0 ? firstStaying : m_listCount > 0 ? m_listFirst : 0;
        if (m_header.FreeBlockCount == 0) m_header.FirstFreeBlock = 0;
        m_header.BlockCount = m_cutFrom;
    }

    CCryptFile& m_file;
    const CMemoFile::StoreFirst& m_storeFirst;
    BlockLocks m_locks;
    MemoHeader m_header{};
    bool m_headerLocked = false;
    bool m_headerLoaded = false;
    int32_t m_countBefore = 0;
    MemoBlock m_image{};
    // Every block this write has met: the old chain and the blocks taken.
    BlockSet m_seen;
    std::vector<int32_t> m_old;
    std::vector<int32_t> m_taken;
    std::vector<int32_t> m_freed;
    // The free list after the cut, before the freed blocks join it.
    int32_t m_listFirst = 0;
    int32_t m_listCount = 0;
    // Free blocks whose links change.
    std::map<int32_t, Neighbour> m_neighbours;
    // Blocks from m_cutFrom on are cut off.
    int32_t m_cutFrom = 0;
};

int32_t ReadChain(CCryptFile& file, int32_t first, std::vector<uint8_t>& buffer, MemoHeldList& held) {
    // Read holds no header lock, so block numbers are bounded by the file.
    int32_t fileBlocks = BlocksInFile(file);
    BlockSet seen;
    MemoBlock block{};
    for (int32_t b = first; b != 0; b = block.NextBlock) {
        if (b >= fileBlocks && b >= 1) fileBlocks = BlocksInFile(file);
        if (b < 1 || b >= fileBlocks || !seen.Insert(b)) return DbErrMemoAccess;
        const int32_t code = ChainLockMove(file, BlockPosition(b), held);
        if (code != DbOk) return code;
        if (!ReadAt(file, BlockPosition(b), &block, kMemoBlockSize)) return DbErrMemoAccess;
        if (!UsedLengthValid(block.UsedLength)) return DbErrMemoAccess;
        buffer.insert(buffer.end(), block.Payload, block.Payload + block.UsedLength);
    }
    return DbOk;
}

// Follows every chain that the records name, each block once, as far as
// block numbers below `bound` go.  `named` receives every block named; the
// answer is the blocks named at or beyond the file's end, whose bytes are
// gone.
std::vector<int32_t> WalkChains(CCryptFile& file, const std::vector<int32_t>& firsts, int32_t bound,
                                int32_t fileBlocks, BlockSet& named) {
    std::vector<int32_t> cutAway;
    for (const int32_t first : firsts) {
        for (int32_t b = first; b != 0;) {
            if (b < 1 || b >= bound || !named.Insert(b)) break;
            if (b >= fileBlocks) {
                cutAway.push_back(b);
                break;
            }
            MemoBlockHead head;
            if (!ReadAt(file, BlockPosition(b), &head, kHeadSize) || !UsedLengthValid(head.UsedLength)) break;
            b = head.NextBlock;
        }
    }
    return cutAway;
}

// Keeps the free list up to its first block that is not a sound free block
// or that a chain names, sets FreeBlockCount to the blocks kept, and gives
// every block kept after the first the PrevBlock that the list gives it.
void TrimFreeList(CCryptFile& file, MemoHeader& header, BlockSet& met) {
    int32_t kept = 0;
    int32_t prev = 0;
    for (int32_t b = header.FirstFreeBlock; kept < header.FreeBlockCount; ++kept) {
        MemoBlockHead head;
        if (!ReadSoundFreeHead(file, b, header.BlockCount, met, head)) break;
        met.Insert(b);
        if (kept > 0 && head.PrevBlock != prev) {
            head.PrevBlock = prev;
            WriteAt(file, BlockPosition(b), &head, kHeadSize);
        }
        prev = b;
        b = head.NextBlock;
    }
    header.FreeBlockCount = kept;
    if (kept == 0) header.FirstFreeBlock = 0;
}

}  // namespace

int32_t CMemoFile::Read(int32_t first, std::vector<uint8_t>& buffer) {
    buffer.clear();
    if (first == 0) return DbOk;
    if (!m_file || !m_file->IsOpen()) return DbErrMemoAccess;
    MemoHeldList held;
    const int32_t code = Guarded([&] {
        held.reserve(2);
        return ReadChain(*m_file, first, buffer, held);
    });
    ChainUnlockFrom(*m_file, held);
    return code;
}

int32_t CMemoFile::Write(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst,
                         const StoreFirst& storeFirst) {
    newFirst = 0;
    if (!m_file || !m_file->IsOpen()) return DbErrMemoAccess;
    MemoWriter writer(*m_file, storeFirst);
    return writer.Run(bytes, n, old, newFirst);
}

void MemoRepairForWriting(CCryptFile& file, MemoHeader& header,
                          const std::function<std::vector<int32_t>()>& chainFirsts) {
    const MemoHeader before = header;
    const int32_t fileBlocks = BlocksInFile(file);
    // The engine only ever gives the file a whole number of blocks.
    const bool partBlock = file.GetLength() % uint64_t(kMemoBlockSize) != 0;
    BlockSet named;
    if (fileBlocks != header.BlockCount || partBlock) {
        // A count that differs from the file may be wrong either way, so a
        // chain is followed as far as block numbers go.
        const std::vector<int32_t> cutAway = WalkChains(file, chainFirsts(), kMaxBlockCount, fileBlocks, named);
        int32_t count = std::max(fileBlocks, 1);
        for (const int32_t b : cutAway) count = std::max(count, b + 1);
        if (count > fileBlocks) {
            file.SetLength(uint64_t(count) * uint64_t(kMemoBlockSize));
            const MemoBlockHead cut{0, 0, kCutAwayUsedLength};
            for (const int32_t b : cutAway) WriteAt(file, BlockPosition(b), &cut, kHeadSize);
        }
        header.BlockCount = count;
        if (header.FreeBlockCount >= count || header.FirstFreeBlock >= count) {
            header.FreeBlockCount = 0;
            header.FirstFreeBlock = 0;
        }
    }
    TrimFreeList(file, header, named);
    if (std::memcmp(&before, &header, sizeof header) != 0) {
        WriteAt(file, offsetof(MemoHeader, BlockCount), &header.BlockCount, 12);
    }
}

int32_t ChainUnlockFrom(CCryptFile& file, MemoHeldList& held) {
    int32_t result = DbOk;
    for (const int32_t position : held) {
        const int32_t code = DbLockFileRange(file, position, 0);
        if (code != DbOk) result = code;
    }
    held.clear();
    return result;
}

int32_t ChainLockMove(CCryptFile& file, int32_t position, MemoHeldList& held) {
    int32_t code = DbLockFileRange(file, position, 1);
    if (code != DbOk) return code;
    if (held.empty()) {
        try {
            held.push_back(position);
        } catch (...) {
            DbLockFileRange(file, position, 0);
            return DbErrMemoAccess;
        }
        return DbOk;
    }
    code = DbLockFileRange(file, held.front(), 0);
    if (code != DbOk) {
        DbLockFileRange(file, position, 0);
        return code;
    }
    held.front() = position;
    return DbOk;
}
