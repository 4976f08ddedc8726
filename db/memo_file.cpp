#include "db/memo_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_format.h"

namespace {

// Every block's first byte must be a 32-bit signed byte position, so a memo
// file holds at most this many blocks (block 0 included).
constexpr int32_t kMaxBlockCount = int32_t((int64_t(INT32_MAX) + 1) / kMemoBlockSize);

constexpr int32_t kHeadSize = int32_t(sizeof(MemoBlockHead));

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
        if (size_t(block) >= m_bits.size()) m_bits.resize(size_t(block) + 1, false);
        m_bits[size_t(block)] = true;
        return true;
    }
    void Erase(int32_t block) {
        if (Contains(block)) m_bits[size_t(block)] = false;
    }

private:
    std::vector<bool> m_bits;
};

// The block locks of one write.  A block is locked as a whole (its 512
// bytes), which takes its lock byte as other callers do and lets the system
// keep the locks of adjacent blocks as one, so that holding every block of a
// long chain stays cheap.
class WriterLocks {
public:
    explicit WriterLocks(CCryptFile& file) : m_file(file) {}
    ~WriterLocks() { ReleaseAll(); }

    // 0, nothing done, when the block is held already; else the lock's code.
    int32_t Add(int32_t block) {
        if (m_set.Contains(block)) return DbOk;
        const int32_t code = DbLockFileSpan(m_file, uint64_t(BlockPosition(block)), kMemoBlockSize, 1);
        if (code != DbOk) return code;
        m_set.Insert(block);
        m_blocks.push_back(block);
        return DbOk;
    }
    void Remove(int32_t block) {
        if (!m_set.Contains(block)) return;
        DbLockFileSpan(m_file, uint64_t(BlockPosition(block)), kMemoBlockSize, 0);
        m_set.Erase(block);
        m_blocks.erase(std::find(m_blocks.begin(), m_blocks.end(), block));
    }
    void ReleaseAll() {
        for (const int32_t block : m_blocks) {
            DbLockFileSpan(m_file, uint64_t(BlockPosition(block)), kMemoBlockSize, 0);
            m_set.Erase(block);
        }
        m_blocks.clear();
    }

private:
    CCryptFile& m_file;
    BlockSet m_set;
    std::vector<int32_t> m_blocks;
};

// One CMemoFile::Write.
//
// It first reads and locks everything the write will touch: every block of
// the old chain, the blocks it takes from the free list or the end of the
// file, and byte 0 whenever the header changes.  A lock held elsewhere, or a
// damaged chain, therefore refuses the write before anything is written,
// and the old value stays whole.
//
// Then it writes, in an order that a kill between any two writes cannot
// turn into a block that a chain holds while it is also free or beyond
// BlockCount:
//   1. the header, when blocks are taken, so that they leave the free list
//      (or are counted) before anything is written into them;
//   2. the chain's new blocks, the last first, so that no block is pointed
//      at before it is written;
//   3. the blocks of the old chain that the value keeps, in place; the last
//      of them unlinks the rest;
//   4. the record's new first block, when it changes (the caller's hook),
//      before any block of the old chain is freed;
//   5. the blocks that left the chain, as free blocks, and the links of the
//      free list around them and around the blocks cut off the end;
//   6. the header, when blocks were freed;
//   7. the file's new length, when free blocks were cut off its end.
// A kill may leave the value being written old, new or torn, and blocks that
// belong to nothing (lost space); never a block in two places.
//
// The free list is read as the header counts it: FreeBlockCount blocks from
// FirstFreeBlock on.  A list that leaves the blocks, returns to a block, or
// reaches a block in use ends there; the write keeps what came before.
class MemoWriter {
public:
    MemoWriter(CCryptFile& file, const CMemoFile::StoreFirst& storeFirst)
        : m_file(file), m_storeFirst(storeFirst), m_held(file) {}

    int32_t Run(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
        const int32_t code = Guarded([&] { return Body(bytes, n, old, newFirst); });
        if (m_headerLocked) DbLockFileRange(m_file, 0, 0);
        m_held.ReleaseAll();
        return code;
    }

private:
    struct FreeEntry {
        int32_t Block;
        MemoBlockHead Head;  // as read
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

        // The new chain: the kept blocks of the old one, then the taken ones.
        std::vector<int32_t> chain(m_old.begin(), m_old.begin() + kept);
        chain.insert(chain.end(), m_taken.begin(), m_taken.end());
        newFirst = chain.empty() ? 0 : chain.front();

        if (!m_taken.empty()) WriteHeader();
        for (size_t i = chain.size(); i-- > size_t(kept);) WriteChainBlock(chain, i, bytes, n);
        for (size_t i = 0; i < size_t(kept); ++i) WriteChainBlock(chain, i, bytes, n);
        if (newFirst != old && m_storeFirst) {
            code = m_storeFirst(newFirst);
            if (code != DbOk) return code;
        }
        if (need < int64_t(m_old.size())) {
            WriteFreedBlocks();
            WriteHeader();
            if (m_cutFrom < m_fileBlocksAtCut) {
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

    // A free block as the list should hold it: read, unused, and neither met
    // before nor out of range.  Answers false for a block that ends the list.
    bool ReadFreeHead(int32_t block, MemoBlockHead& head) {
        if (!InHeaderRange(block) || m_seen.Contains(block)) return false;
        return ReadAt(m_file, BlockPosition(block), &head, kHeadSize) && head.UsedLength == 0;
    }

    // Locks and reads every block of the old chain.  Rewriting a chain in
    // place needs no header, so the chain is bounded by the file's length.
    int32_t WalkOldChain(int32_t old) {
        if (old == 0) return DbOk;
        const int32_t fileBlocks = BlocksInFile(m_file);
        for (int32_t b = old; b != 0;) {
            if (b < 1 || b >= fileBlocks || !m_seen.Insert(b)) return DbErrMemoAccess;
            int32_t code = m_held.Add(b);
            if (code != DbOk) return code;
            MemoBlockHead head;
            code = ReadHead(b, head);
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
            if (!InHeaderRange(c) || m_seen.Contains(c)) {
                listed = 0;
                break;
            }
            const int32_t code = m_held.Add(c);
            if (code != DbOk) return code;
            if (!ReadFreeHead(c, head)) {
                m_held.Remove(c);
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
            const int32_t code = m_held.Add(c);
            if (code != DbOk) return code;
            m_seen.Insert(c);
            m_taken.push_back(c);
        }
        return DbOk;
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
        m_cutFrom = m_header.BlockCount;
        int32_t code = DbOk;
        if (endSeen) {
            code = PlanCut();
            if (code != DbOk) return code;
        }
        if (m_listLoaded) {
            // The blocks cut off leave the list; the rest keeps its order.
            std::vector<FreeEntry> rest;
            for (const FreeEntry& e : m_list) {
                if (e.Block < m_cutFrom) rest.push_back(e);
            }
            m_list.swap(rest);
            m_listCount = int32_t(m_list.size());
        } else if (m_header.FreeBlockCount > 0) {
            // Only the list's first block is touched: it gets a new PrevBlock.
            // A first block that is not a sound free block ends the list.
            FreeEntry front{m_header.FirstFreeBlock, {}};
            if (InHeaderRange(front.Block) && !m_seen.Contains(front.Block)) {
                code = m_held.Add(front.Block);
                if (code != DbOk) return code;
                if (ReadFreeHead(front.Block, front.Head)) {
                    m_list.push_back(front);
                    m_listCount = m_header.FreeBlockCount;
                }
            }
        }
        return DbOk;
    }

    // Walks down from the file's last block over the blocks this write
    // frees and the blocks that are free or belong to nothing, and marks
    // them to be cut off (m_cutFrom).  A block in use, or one locked
    // elsewhere, ends the walk without failing the write.
    int32_t PlanCut() {
        BlockSet freed;
        for (const int32_t b : m_freed) freed.Insert(b);
        m_fileBlocksAtCut = std::max(BlocksInFile(m_file), m_header.BlockCount);
        int32_t j = m_header.BlockCount - 1;
        while (j > 0) {
            // A block the value keeps is in use.
            if (m_seen.Contains(j) && !freed.Contains(j)) break;
            if (!freed.Contains(j)) {
                if (m_held.Add(j) != DbOk) break;
                MemoBlockHead head{};
                const bool read = ReadAt(m_file, BlockPosition(j), &head, kHeadSize);
                // A block beyond the end of the file was counted but never
                // written: it belongs to nothing.
                if (read && head.UsedLength != 0) {
                    m_held.Remove(j);
                    break;
                }
                if (!m_listLoaded) LoadFreeList();
            }
            --j;
        }
        m_cutFrom = j + 1;
        return DbOk;
    }

    // Reads the whole free list, as far as it is sound, into m_list.
    void LoadFreeList() {
        m_listLoaded = true;
        BlockSet onList;
        int32_t b = m_header.FirstFreeBlock;
        for (int32_t i = 0; i < m_header.FreeBlockCount && b != 0; ++i) {
            FreeEntry e{b, {}};
            if (onList.Contains(b) || !ReadFreeHead(b, e.Head)) break;
            onList.Insert(b);
            m_list.push_back(e);
            b = e.Head.NextBlock;
        }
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
    // the front of the list, mends the list's links around them and around
    // the blocks cut off, and sets the header copy.
    void WriteFreedBlocks() {
        std::vector<int32_t> run;
        for (const int32_t b : m_freed) {
            if (b < m_cutFrom) run.push_back(b);
        }
        const int32_t front = m_list.empty() ? 0 : m_list.front().Block;
        std::memset(&m_image, 0, sizeof m_image);
        for (size_t i = 0; i < run.size(); ++i) {
            m_image.PrevBlock = i == 0 ? 0 : run[i - 1];
            m_image.NextBlock = i + 1 < run.size() ? run[i + 1] : front;
            WriteAt(m_file, BlockPosition(run[i]), &m_image, kMemoBlockSize);
        }
        for (size_t i = 0; i < m_list.size(); ++i) {
            MemoBlockHead want = m_list[i].Head;
            if (i > 0) want.PrevBlock = m_list[i - 1].Block;
            else if (!run.empty()) want.PrevBlock = run.back();
            if (m_listLoaded) want.NextBlock = i + 1 < m_list.size() ? m_list[i + 1].Block : 0;
            if (std::memcmp(&want, &m_list[i].Head, sizeof want) != 0) WriteAt(m_file, BlockPosition(m_list[i].Block), &want, kHeadSize);
        }
        m_header.FreeBlockCount = int32_t(run.size()) + m_listCount;
        m_header.FirstFreeBlock = !run.empty() ? run.front() : front;
        if (m_header.FreeBlockCount == 0) m_header.FirstFreeBlock = 0;
        m_header.BlockCount = m_cutFrom;
    }

    CCryptFile& m_file;
    const CMemoFile::StoreFirst& m_storeFirst;
    WriterLocks m_held;
    MemoHeader m_header{};
    bool m_headerLocked = false;
    bool m_headerLoaded = false;
    MemoBlock m_image{};
    // Every block this write has met: the old chain and the blocks taken.
    BlockSet m_seen;
    std::vector<int32_t> m_old;
    std::vector<int32_t> m_taken;
    std::vector<int32_t> m_freed;
    // The free list as far as this write knows it: its first block only, or
    // (m_listLoaded) all of it; m_listCount blocks in all.
    std::vector<FreeEntry> m_list;
    bool m_listLoaded = false;
    int32_t m_listCount = 0;
    // Blocks from m_cutFrom on are cut off; the file held m_fileBlocksAtCut.
    int32_t m_cutFrom = 0;
    int32_t m_fileBlocksAtCut = 0;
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

void MemoTrimFreeList(CCryptFile& file, MemoHeader& header) {
    BlockSet seen;
    int32_t kept = 0;
    for (int32_t b = header.FirstFreeBlock; kept < header.FreeBlockCount && b != 0; ++kept) {
        MemoBlockHead head;
        if (b < 1 || b >= header.BlockCount || !seen.Insert(b)) break;
        if (!ReadAt(file, BlockPosition(b), &head, kHeadSize) || head.UsedLength != 0) break;
        b = head.NextBlock;
    }
    if (kept == header.FreeBlockCount) return;
    header.FreeBlockCount = kept;
    if (kept == 0) header.FirstFreeBlock = 0;
    WriteAt(file, offsetof(MemoHeader, FreeBlockCount), &header.FreeBlockCount, 8);
}

int32_t ChainLockAdd(CCryptFile& file, int32_t position, MemoHeldList& held) {
    if (std::find(held.begin(), held.end(), position) != held.end()) return DbOk;
    const int32_t code = DbLockFileRange(file, position, 1);
    if (code != DbOk) return code;
    try {
        held.push_back(position);
    } catch (...) {
        DbLockFileRange(file, position, 0);
        return DbErrMemoAccess;
    }
    return DbOk;
}

int32_t ChainLockRemove(CCryptFile& file, int32_t position, MemoHeldList& held) {
    const auto it = std::find(held.begin(), held.end(), position);
    if (it == held.end()) return DbOk;
    const int32_t code = DbLockFileRange(file, position, 0);
    if (code != DbOk) return code;
    held.erase(it);
    return DbOk;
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
