#include "db/memo_file.h"

#include <algorithm>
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

private:
    std::vector<bool> m_bits;
};

// One CMemoFile::Write: the block image, the header copy and the locks held.
class MemoWriter {
public:
    explicit MemoWriter(CCryptFile& file) : m_file(file) {}

    int32_t Run(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
        const int32_t code = Guarded([&] {
            m_held.reserve(4);
            return Body(bytes, n, old, newFirst);
        });
        if (m_headerLoaded) DbLockFileRange(m_file, 0, 0);
        ChainUnlockFrom(m_file, m_held);
        return code;
    }

private:
    int32_t Body(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
        if (n > 0 && !bytes) return DbErrMemoAccess;
        int32_t code = WriteChain(bytes, n, old, newFirst);
        if (code != DbOk) return code;
        if (old != 0) {
            bool endSeen = false;
            code = FreeOldChain(old, endSeen);
            if (code != DbOk) return code;
            if (endSeen) {
                code = CutFreeEnd();
                if (code != DbOk) return code;
            }
        }
        if (m_headerLoaded) WriteAt(m_file, 0, &m_header, int32_t(sizeof m_header));
        return DbOk;
    }

    // Locks byte 0 and reads the header, once per write.
    int32_t LoadHeader() {
        if (m_headerLoaded) return DbOk;
        const int32_t code = DbLockFileRange(m_file, 0, 1);
        if (code != DbOk) return code;
        m_headerLoaded = true;
        if (!ReadAt(m_file, 0, &m_header, int32_t(sizeof m_header))) return DbErrMemoAccess;
        const MemoHeader& h = m_header;
        if (h.BlockCount < 1 || h.BlockCount > kMaxBlockCount) return DbErrMemoAccess;
        if (h.FreeBlockCount < 0 || h.FreeBlockCount >= h.BlockCount) return DbErrMemoAccess;
        if (h.FirstFreeBlock < 0 || h.FirstFreeBlock >= h.BlockCount) return DbErrMemoAccess;
        if (h.FreeBlockCount > 0 && h.FirstFreeBlock == 0) return DbErrMemoAccess;
        return DbOk;
    }

    bool InHeaderRange(int32_t block) const {
        return block >= 1 && block < m_header.BlockCount;
    }

    // Reads a block's 12-byte head; -59 when it is short or its used length
    // cannot be a block's.
    int32_t ReadHead(int32_t block, MemoBlockHead& head) {
        if (!ReadAt(m_file, BlockPosition(block), &head, kHeadSize)) return DbErrMemoAccess;
        return UsedLengthValid(head.UsedLength) ? DbOk : DbErrMemoAccess;
    }

    void WriteHead(int32_t block, const MemoBlockHead& head) {
        WriteAt(m_file, BlockPosition(block), &head, kHeadSize);
    }

    // Takes the next block for the value: the old chain's next block, then
    // the front of the free list, then a new block at the end of the file.
    int32_t ChooseBlock(int32_t old, int32_t& c) {
        if (old != 0) {
            // The header is not needed to rewrite a chain in place, so the
            // old chain is bounded by the file's length.
            if (m_fileBlocks < 0) m_fileBlocks = BlocksInFile(m_file);
            if (old < 1 || old >= m_fileBlocks) return DbErrMemoAccess;
            c = old;
            return DbOk;
        }
        int32_t code = LoadHeader();
        if (code != DbOk) return code;
        if (m_header.FreeBlockCount > 0) {
            c = m_header.FirstFreeBlock;
            if (!InHeaderRange(c)) return DbErrMemoAccess;
            MemoBlockHead head;
            code = ReadHead(c, head);
            if (code != DbOk) return code;
            // A block that holds part of a value is never free.
            if (head.UsedLength != 0) return DbErrMemoAccess;
            const int32_t next = head.NextBlock;
            if (next < 0 || next >= m_header.BlockCount) return DbErrMemoAccess;
            if (next == 0 && m_header.FreeBlockCount > 1) return DbErrMemoAccess;
            m_header.FirstFreeBlock = next;
            m_header.FreeBlockCount -= 1;
            return DbOk;
        }
        if (m_header.BlockCount >= kMaxBlockCount) return DbErrMemoAccess;
        c = m_header.BlockCount;
        m_header.BlockCount += 1;
        return DbOk;
    }

    // Writes the value's chain; each block is written whole once its
    // successor is known.  On return `old` is the rest of the old chain.
    int32_t WriteChain(const uint8_t* bytes, int32_t n, int32_t& old, int32_t& newFirst) {
        int32_t prev = 0;
        while (n > 0) {
            const bool fromOld = old != 0;
            int32_t c = 0;
            int32_t code = ChooseBlock(old, c);
            if (code != DbOk) return code;
            if (!m_seen.Insert(c)) return DbErrMemoAccess;
            if (newFirst == 0) newFirst = c;
            code = ChainLockAdd(m_file, BlockPosition(c), m_held);
            if (code != DbOk) return code;
            if (fromOld) {
                MemoBlockHead head;
                code = ReadHead(c, head);
                if (code != DbOk) return code;
                old = head.NextBlock;
            }
            if (prev != 0) {
                m_image.NextBlock = c;
                WriteAt(m_file, BlockPosition(prev), &m_image, kMemoBlockSize);
                ChainLockRemove(m_file, BlockPosition(prev), m_held);
            }
            const int32_t k = std::min(n, kMemoPayloadSize);
            std::memcpy(m_image.Payload, bytes, size_t(k));
            std::memset(m_image.Payload + k, 0, size_t(kMemoPayloadSize - k));
            m_image.UsedLength = k;
            m_image.PrevBlock = prev;
            m_image.NextBlock = 0;
            bytes += k;
            n -= k;
            prev = c;
        }
        if (prev != 0) WriteAt(m_file, BlockPosition(prev), &m_image, kMemoBlockSize);
        return DbOk;
    }

    // Puts the rest of the old chain, in chain order, on the front of the
    // free list.  endSeen tells whether it held the file's last block.
    int32_t FreeOldChain(int32_t old, bool& endSeen) {
        int32_t code = LoadHeader();
        if (code != DbOk) return code;
        std::memset(&m_image, 0, sizeof m_image);
        ChainUnlockFrom(m_file, m_held);
        int32_t x = old;
        int32_t count = 0;
        for (;;) {
            if (!InHeaderRange(x) || !m_seen.Insert(x)) return DbErrMemoAccess;
            if (x == m_header.BlockCount - 1) endSeen = true;
            code = ChainLockMove(m_file, BlockPosition(x), m_held);
            if (code != DbOk) return code;
            MemoBlockHead head;
            code = ReadHead(x, head);
            if (code != DbOk) return code;
            m_image.PrevBlock = count == 0 ? 0 : head.PrevBlock;
            m_image.NextBlock = head.NextBlock;
            m_image.UsedLength = 0;
            const bool last = m_image.NextBlock == 0;
            if (last) {
                const int32_t front = m_header.FirstFreeBlock;
                m_image.NextBlock = front;
                if (front != 0) {
                    if (m_seen.Contains(front)) return DbErrMemoAccess;
                    code = ChainLockAdd(m_file, BlockPosition(front), m_held);
                    if (code != DbOk) return code;
                    MemoBlockHead frontHead;
                    code = ReadHead(front, frontHead);
                    if (code != DbOk) return code;
                    frontHead.PrevBlock = x;
                    WriteHead(front, frontHead);
                    ChainLockRemove(m_file, BlockPosition(front), m_held);
                }
            }
            WriteAt(m_file, BlockPosition(x), &m_image, kMemoBlockSize);
            count += 1;
            if (last) break;
            x = m_image.NextBlock;
        }
        m_header.FreeBlockCount += count;
        m_header.FirstFreeBlock = old;
        ChainUnlockFrom(m_file, m_held);
        return DbOk;
    }

    // Takes block j off the free list.
    int32_t Unlink(int32_t j, const MemoBlockHead& head) {
        const int32_t p = head.PrevBlock;
        const int32_t s = head.NextBlock;
        if (s != 0 && (!InHeaderRange(s) || s == j)) return DbErrMemoAccess;
        int32_t sPrev = 0;
        if (j == m_header.FirstFreeBlock) {
            m_header.FirstFreeBlock = s;
        } else {
            if (p != 0) {
                if (!InHeaderRange(p) || p == j) return DbErrMemoAccess;
                MemoBlockHead ph;
                const int32_t code = ReadHead(p, ph);
                if (code != DbOk) return code;
                ph.NextBlock = s;
                WriteHead(p, ph);
            }
            sPrev = p;
        }
        if (s != 0) {
            MemoBlockHead sh;
            const int32_t code = ReadHead(s, sh);
            if (code != DbOk) return code;
            sh.PrevBlock = sPrev;
            WriteHead(s, sh);
        }
        return DbOk;
    }

    // Cuts the free blocks at the end of the file off, so that the last
    // block is in use again or only block 0 is left.
    int32_t CutFreeEnd() {
        int32_t j = m_header.BlockCount - 1;
        const int32_t walk = Guarded([&] {
            while (j > 0) {
                int32_t code = ChainLockMove(m_file, BlockPosition(j), m_held);
                if (code != DbOk) return code;
                MemoBlockHead head;
                code = ReadHead(j, head);
                if (code != DbOk) return code;
                if (head.UsedLength > 0) return int32_t(DbOk);
                code = Unlink(j, head);
                if (code != DbOk) return code;
                j -= 1;
                if (m_header.FreeBlockCount > 0) m_header.FreeBlockCount -= 1;
            }
            return int32_t(DbOk);
        });
        ChainUnlockFrom(m_file, m_held);
        // The blocks already taken off the list go even when the walk failed.
        if (m_header.BlockCount != j + 1) {
            m_header.BlockCount = j + 1;
            m_file.SetLength(uint64_t(m_header.BlockCount) * uint64_t(kMemoBlockSize));
        }
        return walk;
    }

    CCryptFile& m_file;
    MemoHeldList m_held;
    MemoHeader m_header{};
    bool m_headerLoaded = false;
    MemoBlock m_image{};
    BlockSet m_seen;
    int32_t m_fileBlocks = -1;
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

int32_t CMemoFile::Write(const uint8_t* bytes, int32_t n, int32_t old, int32_t& newFirst) {
    newFirst = 0;
    if (!m_file || !m_file->IsOpen()) return DbErrMemoAccess;
    MemoWriter writer(*m_file);
    return writer.Run(bytes, n, old, newFirst);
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
