#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "db/crypt_file.h"
#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_format.h"
#include "db/memo_file.h"
#include "db/record_db.h"
#include "platform/system.h"
#include "tests/db_fixture.h"
#include "tests/test_util.h"

// Allocations of this program can be made to fail: once the count set by
// FailAllocationsAfter has run out, every further one throws.
namespace {
std::atomic<int64_t> g_allocationsLeft{-1};
}  // namespace

// Defined out of line, so that no caller sees the free() behind a delete.
[[gnu::noinline]] void* operator new(std::size_t n) {
    int64_t left = g_allocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) throw std::bad_alloc();
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    return ::operator new(n);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Lets `count` more allocations succeed and fails the ones after; a negative
// count lets every one succeed again.
void FailAllocationsAfter(int64_t count) {
    g_allocationsLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

using testutil::Child;
using testutil::ScratchDir;
using Bytes = std::vector<uint8_t>;

constexpr unsigned kOpenFlags = CFile::modeReadWrite | CFile::shareDenyNone | CFile::typeBinary;

using testutil::Pattern;

struct Head {
    int32_t prev;
    int32_t next;
    int32_t used;
    bool operator==(const Head&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Head& h) {
    return os << "{" << h.prev << ", " << h.next << ", " << h.used << "}";
}

struct HeaderFields {
    int32_t blockCount;
    int32_t freeCount;
    int32_t firstFree;
};

// The memo file object of the tests: it counts its reads and the byte ranges
// it locks, so that a test can tell what a call cost.
class CountingFile : public CCryptFile {
public:
    using CCryptFile::CCryptFile;

    uint32_t Read(void* buffer, uint32_t count) override {
        ++reads;
        return CCryptFile::Read(buffer, count);
    }
    void LockRange(uint64_t position, uint64_t count) override {
        CCryptFile::LockRange(position, count);
        ++locks;
        maxHeld = std::max(maxHeld, ++held);
    }
    void UnlockRange(uint64_t position, uint64_t count) override {
        CCryptFile::UnlockRange(position, count);
        --held;
    }
    void ResetCounts() {
        reads = 0;
        locks = 0;
        maxHeld = held;
    }

    int64_t reads = 0;
    int64_t locks = 0;   // ranges locked
    int64_t held = 0;    // ranges held now
    int64_t maxHeld = 0; // most ranges held at once
};

// A memo file in a scratch folder, open through a CCryptFile, with helpers
// to look at and to hand-build its blocks.
class MemoTest : public ::testing::Test {
protected:
    void SetUp() override { Create(nullptr); }

    void Create(const char* password) {
        path = dir.file(password ? "secret.KVR" : "memo.KVR");
        file = std::make_unique<CountingFile>(password, 4);
        ASSERT_TRUE(file->Open(path, kOpenFlags | CFile::modeCreate));
        MemoHeader h{};
        std::memcpy(h.Magic, "KVTM", 4);
        h.Version = kDbVersion;
        h.Created = 45000.5;
        h.BlockCount = 1;
        file->Write(&h, sizeof h);
        const Bytes zeros(kMemoBlockSize - sizeof h, 0);
        file->Write(zeros.data(), uint32_t(zeros.size()));
    }

    int32_t Write(const Bytes& value, int32_t old, int32_t& newFirst) {
        CMemoFile memo(file.get());
        return memo.Write(value.data(), int32_t(value.size()), old, newFirst);
    }

    // Writes the value over old and expects success; answers the new first block.
    int32_t Put(const Bytes& value, int32_t old = 0) {
        int32_t first = -7;
        EXPECT_EQ(Write(value, old, first), DbOk);
        return first;
    }

    Bytes Get(int32_t first, int32_t expectCode = DbOk) {
        CMemoFile memo(file.get());
        Bytes out{0xEE};
        EXPECT_EQ(memo.Read(first, out), expectCode);
        return out;
    }

    MemoHeader Header() {
        MemoHeader h{};
        file->Seek(0, CFile::begin);
        EXPECT_EQ(file->Read(&h, sizeof h), sizeof h);
        return h;
    }

    void SetHeader(HeaderFields f) {
        MemoHeader h = Header();
        h.BlockCount = f.blockCount;
        h.FreeBlockCount = f.freeCount;
        h.FirstFreeBlock = f.firstFree;
        file->Seek(0, CFile::begin);
        file->Write(&h, sizeof h);
    }

    MemoBlock Block(int32_t b) {
        MemoBlock block{};
        file->Seek(int64_t(b) * kMemoBlockSize, CFile::begin);
        EXPECT_EQ(file->Read(&block, sizeof block), sizeof block) << "block " << b;
        return block;
    }

    Head HeadOf(int32_t b) {
        const MemoBlock block = Block(b);
        return {block.PrevBlock, block.NextBlock, block.UsedLength};
    }

    // Writes a whole block: its head and `used` bytes of fill (at most 500).
    void PutBlock(int32_t b, Head h, uint8_t fill = 0x5A) {
        MemoBlock block{};
        block.PrevBlock = h.prev;
        block.NextBlock = h.next;
        block.UsedLength = h.used;
        std::memset(block.Payload, fill, size_t(std::clamp(h.used, 0, kMemoPayloadSize)));
        file->Seek(int64_t(b) * kMemoBlockSize, CFile::begin);
        file->Write(&block, sizeof block);
    }

    uint64_t Length() { return file->GetLength(); }

    // 2n values of one block each, in blocks 1 .. 2n; every second one
    // emptied from the last down, so that the free list runs 2, 4, .. 2n
    // upwards.  A value of n blocks then takes those blocks, each between two
    // of the others.
    struct Scattered {
        std::vector<int32_t> firsts;  // the values kept, blocks 1, 3, .. 2n - 1
        int32_t large = 0;
    };
    Scattered MakeScattered(int32_t n) {
        Scattered s;
        std::vector<int32_t> all;
        for (int32_t i = 0; i < 2 * n; ++i) all.push_back(Put(Pattern(500, uint32_t(i))));
        for (int32_t i = 2 * n - 1; i > 0; i -= 2) Put({}, all[size_t(i)]);
        for (int32_t i = 0; i < 2 * n; i += 2) s.firsts.push_back(all[size_t(i)]);
        s.large = Put(Pattern(500 * n, 7777));
        return s;
    }

    // The file's bytes, and putting them back.
    std::string Contents() { return testutil::ReadAll(path); }
    void Restore(const std::string& bytes) {
        file->SetLength(0);
        file->Seek(0, CFile::begin);
        file->Write(bytes.data(), uint32_t(bytes.size()));
    }

    std::string Block0() { return testutil::ReadAll(path).substr(0, kMemoBlockSize); }

    // A child process that holds the byte at `position` of the file locked
    // through its own open until it is released (or destroyed).
    std::unique_ptr<Child> HoldElsewhere(uint64_t position) {
        auto child = std::make_unique<Child>([this, position](const std::function<void()>& ready) {
            CFile other;
            if (!other.Open(path, kOpenFlags)) _exit(2);
            other.LockRange(position, 1);
            ready();
        });
        EXPECT_TRUE(child->ready());
        return child;
    }

    // True when another open of the file can lock byte 0 and the first byte
    // of every block up to `blocks`, except the one at `skip`.
    bool NothingLocked(int32_t blocks, int64_t skip = -1) {
        CFile other;
        if (!other.Open(path, kOpenFlags)) return false;
        for (int32_t b = 0; b <= blocks; ++b) {
            const uint64_t pos = uint64_t(b) * kMemoBlockSize;
            if (int64_t(pos) == skip) continue;
            try {
                other.LockRange(pos, 1);
                other.UnlockRange(pos, 1);
            } catch (const CFileException&) {
                ADD_FAILURE() << "byte " << pos << " is still locked";
                return false;
            }
        }
        return true;
    }

    // Checks the whole file: every block 1 .. BlockCount - 1 belongs to exactly
    // one of the chains or to the free list, chains and free list are linked
    // both ways, unused payload is zero, the length matches BlockCount and the
    // last block is in use.
    void CheckStructure(const std::vector<int32_t>& firsts) {
        const MemoHeader h = Header();
        ASSERT_GE(h.BlockCount, 1);
        ASSERT_EQ(Length(), uint64_t(h.BlockCount) * kMemoBlockSize);
        std::vector<int> owner(size_t(h.BlockCount), 0);
        owner[0] = -1;
        auto zeroFrom = [](const MemoBlock& b, int32_t from) {
            for (int32_t i = from; i < kMemoPayloadSize; ++i)
                if (b.Payload[i] != 0) return false;
            return true;
        };
        int id = 1;
        for (const int32_t first : firsts) {
            int32_t prev = 0;
            for (int32_t b = first; b != 0;) {
                ASSERT_TRUE(b >= 1 && b < h.BlockCount) << "chain block " << b;
                ASSERT_EQ(owner[size_t(b)], 0) << "block " << b << " used twice";
                owner[size_t(b)] = id;
                const MemoBlock block = Block(b);
                EXPECT_EQ(block.PrevBlock, prev) << "block " << b;
                if (block.NextBlock != 0) {
                    EXPECT_EQ(block.UsedLength, kMemoPayloadSize) << "block " << b;
                }
                EXPECT_TRUE(block.UsedLength >= 1 && block.UsedLength <= kMemoPayloadSize) << "block " << b;
                EXPECT_TRUE(zeroFrom(block, block.UsedLength)) << "block " << b;
                prev = b;
                b = block.NextBlock;
            }
            ++id;
        }
        int32_t count = 0;
        int32_t prev = 0;
        for (int32_t b = h.FirstFreeBlock; b != 0; ++count) {
            ASSERT_TRUE(b >= 1 && b < h.BlockCount) << "free block " << b;
            ASSERT_EQ(owner[size_t(b)], 0) << "free block " << b << " also used";
            owner[size_t(b)] = -2;
            const MemoBlock block = Block(b);
            if (count > 0) {
                EXPECT_EQ(block.PrevBlock, prev) << "free block " << b;
            }
            EXPECT_EQ(block.UsedLength, 0) << "free block " << b;
            EXPECT_TRUE(zeroFrom(block, 0)) << "free block " << b;
            prev = b;
            b = block.NextBlock;
        }
        EXPECT_EQ(count, h.FreeBlockCount);
        for (int32_t b = 1; b < h.BlockCount; ++b) EXPECT_NE(owner[size_t(b)], 0) << "block " << b << " lost";
        if (h.BlockCount > 1) {
            EXPECT_GT(owner[size_t(h.BlockCount - 1)], 0) << "free block at the end";
        }
    }

    ScratchDir dir;
    std::string path;
    std::unique_ptr<CountingFile> file;
};

void ExpectHeader(const MemoHeader& h, HeaderFields f) {
    EXPECT_EQ(h.BlockCount, f.blockCount);
    EXPECT_EQ(h.FreeBlockCount, f.freeCount);
    EXPECT_EQ(h.FirstFreeBlock, f.firstFree);
}

TEST(MemoNoFile, ReadAndWriteWithoutAnOpenFile) {
    CMemoFile none(nullptr);
    Bytes buffer{1, 2, 3};
    EXPECT_EQ(none.Read(0, buffer), DbOk);
    EXPECT_TRUE(buffer.empty());
    buffer = {1};
    EXPECT_EQ(none.Read(1, buffer), DbErrMemoAccess);
    EXPECT_TRUE(buffer.empty());
    int32_t first = 99;
    const uint8_t byte = 7;
    EXPECT_EQ(none.Write(&byte, 1, 0, first), DbErrMemoAccess);
    EXPECT_EQ(first, 0);

    CCryptFile closed(nullptr, 0);
    CMemoFile memo(&closed);
    EXPECT_EQ(memo.Read(0, buffer), DbOk);
    EXPECT_EQ(memo.Read(3, buffer), DbErrMemoAccess);
    EXPECT_EQ(memo.Write(&byte, 1, 0, first), DbErrMemoAccess);
    EXPECT_EQ(memo.Write(nullptr, 0, 2, first), DbErrMemoAccess);
}

TEST_F(MemoTest, EmptyOverEmptyTouchesNothing) {
    const std::string before = testutil::ReadAll(path);
    int32_t first = 5;
    EXPECT_EQ(Write({}, 0, first), DbOk);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(testutil::ReadAll(path), before);
    EXPECT_TRUE(Get(0).empty());
}

struct LayoutCase {
    int32_t n;
    std::vector<Head> heads;  // blocks 1, 2, ...
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "Bytes" << c.n;
}

class MemoLayoutTest : public MemoTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MemoLayoutTest, NewValueInNewFile) {
    const LayoutCase c = GetParam();
    const Bytes value = Pattern(c.n, 1);
    EXPECT_EQ(Put(value), 1);
    const int32_t blocks = int32_t(c.heads.size()) + 1;
    ExpectHeader(Header(), {blocks, 0, 0});
    EXPECT_EQ(Length(), uint64_t(blocks) * kMemoBlockSize);
    for (size_t i = 0; i < c.heads.size(); ++i) {
        const MemoBlock block = Block(int32_t(i) + 1);
        EXPECT_EQ(HeadOf(int32_t(i) + 1), c.heads[i]) << "block " << i + 1;
        EXPECT_EQ(std::memcmp(block.Payload, value.data() + 500 * i, size_t(c.heads[i].used)), 0);
    }
    EXPECT_EQ(Get(1), value);
    CheckStructure({1});
    EXPECT_TRUE(NothingLocked(blocks));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoLayoutTest,
                         ::testing::Values(LayoutCase{1, {{0, 0, 1}}}, LayoutCase{500, {{0, 0, 500}}},
                                           LayoutCase{501, {{0, 2, 500}, {1, 0, 1}}},
                                           LayoutCase{1000, {{0, 2, 500}, {1, 0, 500}}},
                                           LayoutCase{1001, {{0, 2, 500}, {1, 3, 500}, {2, 0, 1}}}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.n); });

struct RewriteCase {
    int32_t n;
    int32_t newFirst;
    HeaderFields header;
    std::vector<Head> heads;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << "Bytes" << c.n;
}

class MemoRewriteTest : public MemoTest, public ::testing::WithParamInterface<RewriteCase> {};

// Rewrites a 1000-byte value in blocks 1 and 2.
TEST_P(MemoRewriteTest, RewriteThousandBytes) {
    const RewriteCase c = GetParam();
    ASSERT_EQ(Put(Pattern(1000, 1)), 1);
    const Bytes value = Pattern(c.n, 2);
    EXPECT_EQ(Put(value, 1), c.newFirst);
    ExpectHeader(Header(), c.header);
    EXPECT_EQ(Length(), uint64_t(c.header.blockCount) * kMemoBlockSize);
    for (size_t i = 0; i < c.heads.size(); ++i) EXPECT_EQ(HeadOf(int32_t(i) + 1), c.heads[i]) << "block " << i + 1;
    EXPECT_EQ(Get(c.newFirst), value);
    CheckStructure({c.newFirst});
    EXPECT_TRUE(NothingLocked(c.header.blockCount + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MemoRewriteTest,
    ::testing::Values(RewriteCase{1000, 1, {3, 0, 0}, {{0, 2, 500}, {1, 0, 500}}},
                      RewriteCase{700, 1, {3, 0, 0}, {{0, 2, 500}, {1, 0, 200}}},
                      RewriteCase{501, 1, {3, 0, 0}, {{0, 2, 500}, {1, 0, 1}}},
                      RewriteCase{300, 1, {2, 0, 0}, {{0, 0, 300}}},
                      RewriteCase{0, 0, {1, 0, 0}, {}},
                      RewriteCase{1200, 1, {4, 0, 0}, {{0, 2, 500}, {1, 3, 500}, {2, 0, 200}}}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.n); });

// A rewrite that needs as many blocks as the old chain never takes byte 0,
// so it succeeds while another process holds the header, and leaves block 0
// exactly as it was.
TEST_F(MemoTest, SameBlockCountRewritesInPlaceWithoutTheHeader) {
    ASSERT_EQ(Put(Pattern(1000, 1)), 1);
    const std::string block0 = Block0();
    const auto child = HoldElsewhere(0);
    for (const int32_t n : {700, 1000, 501}) {
        const Bytes value = Pattern(n, uint32_t(n));
        EXPECT_EQ(Put(value, 1), 1) << n;
        EXPECT_EQ(Get(1), value) << n;
    }
    int32_t first = 0;
    EXPECT_EQ(Write(Pattern(300, 3), 1, first), DbErrLockViolation);
    child->release();
    EXPECT_EQ(Block0(), block0);
    EXPECT_EQ(Length(), 1536u);
}

// A freed run that does not reach the end goes to the front of the free list
// in chain order, linked to the former first free block, and is reused first.
TEST_F(MemoTest, FreedRunJoinsFrontOfFreeListAndIsReusedFirst) {
    const int32_t a = Put(Pattern(1000, 1));  // blocks 1, 2
    const int32_t b = Put(Pattern(500, 2));   // block 3
    const int32_t c = Put(Pattern(400, 3));   // block 4
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 3);
    ASSERT_EQ(c, 4);
    EXPECT_EQ(Put({}, b), 0);
    ExpectHeader(Header(), {5, 1, 3});
    EXPECT_EQ(Put({}, a), 0);
    ExpectHeader(Header(), {5, 3, 1});
    EXPECT_EQ(HeadOf(1), (Head{0, 2, 0}));
    EXPECT_EQ(HeadOf(2), (Head{1, 3, 0}));
    EXPECT_EQ(HeadOf(3), (Head{2, 0, 0}));
    EXPECT_EQ(Length(), 5u * kMemoBlockSize);
    CheckStructure({c});

    // A new value takes the first two blocks of the list, in list order.
    const int32_t d = Put(Pattern(900, 4));
    EXPECT_EQ(d, 1);
    EXPECT_EQ(HeadOf(1), (Head{0, 2, 500}));
    EXPECT_EQ(HeadOf(2), (Head{1, 0, 400}));
    ExpectHeader(Header(), {5, 1, 3});
    const int32_t c2 = Put(Pattern(800, 5), c);  // block 4 and the last free block, 3
    EXPECT_EQ(c2, 4);
    EXPECT_EQ(HeadOf(4), (Head{0, 3, 500}));
    ExpectHeader(Header(), {5, 0, 0});
    const int32_t e = Put(Pattern(600, 6));  // the list is empty: the end of the file
    EXPECT_EQ(e, 5);
    ExpectHeader(Header(), {7, 0, 0});
    EXPECT_EQ(Length(), 7u * kMemoBlockSize);
    CheckStructure({d, c2, e});
    // A run freed from behind a chain's first block heads the list with
    // PrevBlock 0.
    EXPECT_EQ(Put(Pattern(400, 7), d), d);
    EXPECT_EQ(HeadOf(2), (Head{0, 0, 0}));
    ExpectHeader(Header(), {7, 1, 2});
    CheckStructure({d, c2, e});
    EXPECT_EQ(Get(d), Pattern(400, 7));
    EXPECT_EQ(Get(c2), Pattern(800, 5));
    EXPECT_EQ(Get(e), Pattern(600, 6));
}

// A value that grows by one block takes it from the front of the free list
// when there is one, else from the end of the file.
TEST_F(MemoTest, GrowingTakesFreeListFrontElseEnd) {
    const int32_t a = Put(Pattern(500, 1));  // block 1
    const int32_t b = Put(Pattern(500, 2));  // block 2
    const int32_t c = Put(Pattern(500, 3));  // block 3
    EXPECT_EQ(Put({}, b), 0);                // block 2 free
    EXPECT_EQ(Put(Pattern(1000, 4), a), a);  // block 1 and block 2
    EXPECT_EQ(HeadOf(1), (Head{0, 2, 500}));
    ExpectHeader(Header(), {4, 0, 0});
    EXPECT_EQ(Put(Pattern(1000, 5), c), c);  // block 3 and a new block 4
    EXPECT_EQ(HeadOf(3), (Head{0, 4, 500}));
    EXPECT_EQ(HeadOf(4), (Head{3, 0, 500}));
    ExpectHeader(Header(), {5, 0, 0});
    EXPECT_EQ(Length(), 5u * kMemoBlockSize);
    CheckStructure({a, c});
}

// Emptying the values whose blocks end the file cuts every free block at the
// end off, down to block 0 alone.
TEST_F(MemoTest, EmptyingTheLastValueCutsTheFileBackToTheHeader) {
    const int32_t a = Put(Pattern(1000, 1));  // 1, 2
    const int32_t b = Put(Pattern(600, 2));   // 3, 4
    EXPECT_EQ(Put({}, a), 0);
    ExpectHeader(Header(), {5, 2, 1});
    EXPECT_EQ(Length(), 5u * kMemoBlockSize);
    EXPECT_EQ(Put({}, b), 0);
    ExpectHeader(Header(), {1, 0, 0});
    EXPECT_EQ(Length(), 512u);
    EXPECT_TRUE(NothingLocked(6));
}

// The file's last block freed behind another free block is cut out of the
// middle of the free list, and the list around it stays linked.
TEST_F(MemoTest, CutUnlinksBlocksFromTheMiddleOfTheFreeList) {
    const int32_t a = Put(Pattern(500, 1));  // 1
    const int32_t b = Put(Pattern(500, 2));  // 2
    const int32_t c = Put(Pattern(500, 3));  // 3
    EXPECT_EQ(Put({}, a), 0);                // list 1
    const int32_t d = Put(Pattern(1000, 4)); // the free block 1, then a new block 4
    EXPECT_EQ(d, 1);
    EXPECT_EQ(HeadOf(1), (Head{0, 4, 500}));
    EXPECT_EQ(HeadOf(4), (Head{1, 0, 500}));
    ExpectHeader(Header(), {5, 0, 0});
    EXPECT_EQ(Put({}, c), 0);  // list 3
    ExpectHeader(Header(), {5, 1, 3});
    // Frees 1 and 4: list 1, 4, 3.  Block 4, then block 3, leave the list
    // from behind block 1; block 2 is in use and ends the cut.
    EXPECT_EQ(Put({}, d), 0);
    ExpectHeader(Header(), {3, 1, 1});
    EXPECT_EQ(HeadOf(1), (Head{0, 0, 0}));
    EXPECT_EQ(Length(), 3u * kMemoBlockSize);
    CheckStructure({b});
    EXPECT_EQ(Get(b), Pattern(500, 2));
}

// Many values written, rewritten and emptied in random order read back as
// an in-memory model says, and the file stays well formed after each write.
TEST_F(MemoTest, RandomRewritesMatchModel) {
    std::mt19937 rng(20240611);
    constexpr int kSlots = 6;
    std::vector<int32_t> first(kSlots, 0);
    std::vector<Bytes> model(kSlots);
    std::uniform_int_distribution<int> slotOf(0, kSlots - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int32_t> size(1, 2600);
    std::uniform_int_distribution<int32_t> blocks(1, 5);
    for (int step = 0; step < 400; ++step) {
        const int s = slotOf(rng);
        const int k = kind(rng);
        const int32_t n = k == 0 ? 0 : k == 1 ? 500 * blocks(rng) : size(rng);
        const Bytes value = Pattern(n, uint32_t(step));
        const int32_t old = first[size_t(s)];
        const int32_t got = Put(value, old);
        if (n > 0 && old != 0) {
            ASSERT_EQ(got, old) << "step " << step;
        }
        if (n == 0) {
            ASSERT_EQ(got, 0) << "step " << step;
        }
        first[size_t(s)] = got;
        model[size_t(s)] = value;
        for (int i = 0; i < kSlots; ++i) ASSERT_EQ(Get(first[size_t(i)]), model[size_t(i)]) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(CheckStructure(first)) << "step " << step;
        if (HasFailure()) FAIL() << "step " << step;
    }
    for (int i = 0; i < kSlots; ++i) Put({}, first[size_t(i)]);
    ExpectHeader(Header(), {1, 0, 0});
    EXPECT_EQ(Length(), 512u);
}

// A block or byte 0 held by another process: the call fails at once with
// -13 and releases everything it held.
struct HeldCase {
    const char* name;
    int32_t heldBlock;  // 0 for the header byte
    int32_t n;          // value written; -1 for a read
    int32_t readBytes;  // bytes a failed read leaves in the buffer
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class MemoHeldTest : public MemoTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(MemoHeldTest, FailsAtOnceAndReleasesAll) {
    const HeldCase c = GetParam();
    const Bytes original = Pattern(1500, 1);
    ASSERT_EQ(Put(original), 1);  // blocks 1, 2, 3
    const std::string before = testutil::ReadAll(path);
    const int64_t heldPos = int64_t(c.heldBlock) * kMemoBlockSize;
    const auto child = HoldElsewhere(uint64_t(heldPos));
    const uint32_t start = plat::GetTickCount();
    if (c.n < 0) {
        const Bytes got = Get(1, DbErrLockViolation);
        EXPECT_EQ(got, Bytes(original.begin(), original.begin() + c.readBytes));
    } else {
        int32_t first = 0;
        EXPECT_EQ(Write(Pattern(c.n, 9), 1, first), DbErrLockViolation);
    }
    EXPECT_LT(plat::GetTickCount() - start, 500u);
    EXPECT_TRUE(NothingLocked(5, heldPos));
    // A refused write has written nothing: the old value is whole.
    EXPECT_EQ(testutil::ReadAll(path), before);
    child->release();
    EXPECT_TRUE(NothingLocked(5));
    EXPECT_EQ(Get(1), original);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoHeldTest,
    ::testing::Values(HeldCase{"ReadFirstBlock", 1, -1, 0}, HeldCase{"ReadMiddleBlock", 2, -1, 500},
                      HeldCase{"ReadLastBlock", 3, -1, 1000}, HeldCase{"RewriteInPlace", 2, 1500, 0},
                      HeldCase{"GrowNeedsHeader", 0, 2000, 0}, HeldCase{"ShrinkNeedsHeader", 0, 400, 0},
                      HeldCase{"ShrinkFreesHeldBlock", 3, 700, 0},
                      HeldCase{"RewriteInPlaceLastBlockHeld", 3, 1500, 0},
                      HeldCase{"GrowIntoHeldNewBlock", 4, 2000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoTest, ChainLocksKeepTheHeldList) {
    MemoHeldList held;
    EXPECT_EQ(ChainLockMove(*file, 512, held), DbOk);
    EXPECT_EQ(held, (MemoHeldList{512}));
    EXPECT_EQ(ChainLockMove(*file, 1536, held), DbOk);
    EXPECT_EQ(held, (MemoHeldList{1536}));
    EXPECT_TRUE(NothingLocked(2, 1536));  // 512 was released by the move

    const auto child = HoldElsewhere(2048);
    EXPECT_EQ(ChainLockMove(*file, 2048, held), DbErrLockViolation);
    EXPECT_EQ(held, (MemoHeldList{1536}));
    EXPECT_EQ(ChainUnlockFrom(*file, held), DbOk);
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(NothingLocked(5, 2048));
}

// A password-protected memo file reads back what was written, keeps its magic
// in clear and holds none of the plain file's bytes from offset 4 on.
TEST_F(MemoTest, PasswordProtectedFileRoundTrips) {
    const Bytes a = Pattern(1300, 1);
    const Bytes b = Pattern(200, 2);
    auto writeValues = [&] {
        const int32_t fa = Put(a);
        const int32_t fb = Put(b);
        EXPECT_EQ(Put(Pattern(600, 3), fa), fa);
        return fb;
    };
    const int32_t plainB = writeValues();
    const std::string plainPath = path;
    file->Close();

    Create("geheim");
    const int32_t secretB = writeValues();
    EXPECT_EQ(secretB, plainB);
    EXPECT_EQ(Get(1), Pattern(600, 3));
    EXPECT_EQ(Get(secretB), b);
    CheckStructure({1, secretB});
    file->Close();

    const std::string plain = testutil::ReadAll(plainPath);
    const std::string secret = testutil::ReadAll(path);
    ASSERT_EQ(plain.size(), secret.size());
    EXPECT_EQ(secret.substr(0, 4), "KVTM");
    size_t same = 0;
    for (size_t i = 4; i < plain.size(); ++i) same += plain[i] == secret[i];
    EXPECT_LT(same, plain.size() / 50);
    const std::string plainValue(b.begin(), b.end());
    EXPECT_NE(plain.find(plainValue), std::string::npos);
    EXPECT_EQ(secret.find(plainValue), std::string::npos);

    // A fresh object keyed with the password reads the value back.
    file = std::make_unique<CountingFile>("geheim", 4);
    ASSERT_TRUE(file->Open(path, kOpenFlags));
    EXPECT_EQ(Get(secretB), b);
    EXPECT_EQ(Header().BlockCount, 5);
}

// Damaged files built by hand.
struct DamagedRead {
    const char* name;
    std::vector<Head> heads;  // blocks 1, 2, ...
    int32_t first;
    int32_t bytesBefore;  // bytes of the blocks read before the damage
    int32_t extraBytes;   // a partial block after the whole ones
};

void PrintTo(const DamagedRead& c, std::ostream* os) {
    *os << c.name;
}

class MemoDamagedReadTest : public MemoTest, public ::testing::WithParamInterface<DamagedRead> {};

TEST_P(MemoDamagedReadTest, AnswersMemoAccessError) {
    const DamagedRead c = GetParam();
    for (size_t i = 0; i < c.heads.size(); ++i) PutBlock(int32_t(i) + 1, c.heads[i]);
    if (c.extraBytes > 0) {
        const Bytes tail(size_t(c.extraBytes), 0);
        file->Seek(0, CFile::end);
        file->Write(tail.data(), uint32_t(tail.size()));
    }
    SetHeader({int32_t(c.heads.size()) + 1, 0, 0});
    const Bytes got = Get(c.first, DbErrMemoAccess);
    EXPECT_EQ(got, Bytes(size_t(c.bytesBefore), 0x5A));
    EXPECT_TRUE(NothingLocked(int32_t(c.heads.size()) + 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoDamagedReadTest,
    ::testing::Values(DamagedRead{"NegativeFirst", {{0, 0, 10}}, -1, 0, 0},
                      DamagedRead{"FirstBeyondFile", {{0, 0, 10}}, 2, 0, 0},
                      DamagedRead{"FirstInPartialBlock", {{0, 0, 10}}, 2, 0, 300},
                      DamagedRead{"NextBeyondFile", {{0, 7, 500}}, 1, 500, 0},
                      DamagedRead{"NextIntoPartialBlock", {{0, 2, 500}}, 1, 500, 511},
                      DamagedRead{"NextNegative", {{0, -2, 500}}, 1, 500, 0},
                      DamagedRead{"NextIsItself", {{0, 1, 500}}, 1, 500, 0},
                      DamagedRead{"ChainReturns", {{0, 2, 500}, {1, 3, 500}, {2, 1, 500}}, 1, 1500, 0},
                      DamagedRead{"UsedAbove500", {{0, 2, 500}, {1, 0, 501}}, 1, 500, 0},
                      DamagedRead{"UsedNegative", {{0, 0, -1}}, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedWrite {
    const char* name;
    HeaderFields header;
    std::vector<Head> heads;  // blocks 1, 2, ...
    int32_t n;
    int32_t old;
};

void PrintTo(const DamagedWrite& c, std::ostream* os) {
    *os << c.name;
}

class MemoDamagedWriteTest : public MemoTest, public ::testing::WithParamInterface<DamagedWrite> {};

// A damaged header or old chain refuses the write before anything is
// written: the whole file stays as it was.
TEST_P(MemoDamagedWriteTest, AnswersMemoAccessErrorAndChangesNothing) {
    const DamagedWrite c = GetParam();
    for (size_t i = 0; i < c.heads.size(); ++i) PutBlock(int32_t(i) + 1, c.heads[i]);
    SetHeader(c.header);
    const std::string before = testutil::ReadAll(path);
    int32_t first = 0;
    EXPECT_EQ(Write(Pattern(c.n, 4), c.old, first), DbErrMemoAccess);
    EXPECT_EQ(testutil::ReadAll(path), before);
    EXPECT_TRUE(NothingLocked(int32_t(c.heads.size()) + 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoDamagedWriteTest,
    ::testing::Values(
        DamagedWrite{"FirstFreeBeyondCount", {3, 1, 5}, {{0, 2, 0}, {1, 0, 0}}, 10, 0},
        DamagedWrite{"FirstFreeNegative", {3, 1, -1}, {{0, 2, 0}, {1, 0, 0}}, 10, 0},
        DamagedWrite{"FreeCountTooHigh", {3, 3, 1}, {{0, 2, 0}, {1, 0, 0}}, 10, 0},
        DamagedWrite{"BlockCountZero", {0, 0, 0}, {}, 10, 0},
        DamagedWrite{"OldNegative", {2, 0, 0}, {{0, 0, 10}}, 10, -4},
        DamagedWrite{"OldBeyondFile", {2, 0, 0}, {{0, 0, 10}}, 10, 7},
        DamagedWrite{"OldUsedAbove500", {2, 0, 0}, {{0, 0, 9999}}, 10, 1},
        DamagedWrite{"OldChainReturnsLonger", {3, 0, 0}, {{0, 2, 500}, {1, 1, 500}}, 1500, 1},
        DamagedWrite{"OldChainReturnsShorter", {3, 0, 0}, {{0, 2, 500}, {1, 1, 500}}, 300, 1},
        DamagedWrite{"OldChainReturnsEmpty", {3, 0, 0}, {{0, 2, 500}, {1, 1, 500}}, 0, 1},
        DamagedWrite{"OldRestBeyondCount", {2, 0, 0}, {{0, 5, 500}}, 100, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamagedList {
    const char* name;
    HeaderFields header;
    std::vector<Head> heads;  // blocks 1, 2, ...
    int32_t n;
    int32_t old;
    int32_t newFirst;
    HeaderFields after;
};

void PrintTo(const DamagedList& c, std::ostream* os) {
    *os << c.name;
}

class MemoDamagedListTest : public MemoTest, public ::testing::WithParamInterface<DamagedList> {};

// A chain of more runs than a write holds locked: a block of a run that is
// only checked, not held, refuses the write all the same when another
// process holds it, before anything is written.
TEST_F(MemoTest, ABlockHeldElsewhereInAnyRunOfALongChainRefusesTheWrite) {
    const int32_t n = 100;
    const Scattered s = MakeScattered(n);
    const std::string before = Contents();
    for (const int32_t k : {0, 1, 50, n - 1}) {
        const int64_t held = int64_t(2 * (k + 1)) * kMemoBlockSize;  // the large value's block k
        const auto child = HoldElsewhere(uint64_t(held));
        for (const int32_t size : {500 * n, 500 * (n + 5), 500 * (n - 5)}) {
            int32_t first = 0;
            EXPECT_EQ(Write(Pattern(size, 5), s.large, first), DbErrLockViolation) << k << ", " << size;
            EXPECT_EQ(Contents(), before) << k << ", " << size;
            EXPECT_TRUE(NothingLocked(2 * n + 8, held)) << k << ", " << size;
        }
        child->release();
    }
    EXPECT_EQ(Get(s.large), Pattern(500 * n, 7777));
}

// A free list that leaves the blocks, comes back, ends before its count or
// reaches a block in use is kept only up to there (the blocks behind are
// lost); the write succeeds, and the header it leaves is one that an open
// accepts and that later writes can work with.
TEST_P(MemoDamagedListTest, IsKeptUpToItsFirstBadBlockAndTheWriteSucceeds) {
    const DamagedList c = GetParam();
    for (size_t i = 0; i < c.heads.size(); ++i) PutBlock(int32_t(i) + 1, c.heads[i]);
    SetHeader(c.header);
    const Bytes value = Pattern(c.n, 4);
    EXPECT_EQ(Put(value, c.old), c.newFirst);
    ExpectHeader(Header(), c.after);
    EXPECT_EQ(Length(), uint64_t(c.after.blockCount) * kMemoBlockSize);
    EXPECT_EQ(Get(c.newFirst), value);
    EXPECT_TRUE(NothingLocked(int32_t(c.heads.size()) + 2));

    // Later values go beside it.
    const Bytes other = Pattern(1300, 5);
    const int32_t otherFirst = Put(other);
    EXPECT_EQ(Get(otherFirst), other);
    EXPECT_EQ(Get(c.newFirst), value);
    EXPECT_EQ(Put({}, otherFirst), 0);
    EXPECT_EQ(Get(c.newFirst), value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoDamagedListTest,
    ::testing::Values(
        DamagedList{"FreeCountWithoutFirst", {3, 1, 0}, {{0, 2, 0}, {1, 0, 0}}, 10, 0, 3, {4, 0, 0}},
        DamagedList{"FreeListReturns", {3, 2, 1}, {{0, 1, 0}, {0, 0, 0}}, 1000, 0, 1, {4, 0, 0}},
        DamagedList{"FreeListEndsEarly", {3, 2, 1}, {{0, 0, 0}, {0, 0, 0}}, 1000, 0, 1, {4, 0, 0}},
        DamagedList{"FreeNextBeyondCount", {3, 2, 1}, {{0, 9, 0}, {0, 0, 0}}, 1000, 0, 1, {4, 0, 0}},
        DamagedList{"FreeBlockInUse", {3, 1, 2}, {{0, 0, 0}, {0, 0, 100}}, 10, 0, 3, {4, 0, 0}},
        // Emptying a chain that the free list runs into: both go, and the
        // file is cut back to its header.
        DamagedList{"FreeFrontInOldChain", {3, 1, 2}, {{0, 2, 500}, {1, 0, 500}}, 0, 1, 0, {1, 0, 0}},
        // Freeing block 3 cuts it and the free block 2 before it, whose
        // successor is out of range; block 1 is in use and ends the cut.
        DamagedList{"CutMeetsBadLink", {4, 1, 2}, {{0, 3, 500}, {0, 9, 0}, {1, 0, 500}}, 300, 1, 1, {2, 0, 0}},
        // The chain's PrevBlock links are not what the file holds; cutting
        // its freed blocks never follows them.
        DamagedList{"ChainWithWrongPrevBlock", {4, 0, 0}, {{0, 2, 500}, {1, 3, 500}, {1, 0, 500}}, 300, 1, 1,
                    {2, 0, 0}},
        // Block 3 is unused and on no list (a kill left it): the cut takes
        // it with the freed block 4 and stops at block 2, which is in use.
        DamagedList{"CutTakesABlockThatBelongsToNothing", {5, 1, 1}, {{0, 0, 0}, {0, 0, 100}, {0, 0, 0}, {0, 0, 100}},
                    0, 4, 0, {3, 1, 1}},
        // Block 3 follows block 1 on the list but names block 9 as its
        // successor: it cannot leave the list, so the cut stops above it.
        DamagedList{"CutStopsAtAListBlockWhoseNextDoesNotHold", {5, 2, 1},
                    {{0, 3, 0}, {0, 0, 100}, {1, 9, 0}, {0, 0, 100}}, 0, 4, 0, {4, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a write costs: reads and locks in proportion to the blocks it reads,
// writes or frees, whatever the size of the file and its free list.

TEST_F(MemoTest, RewritingAScatteredChainHoldsFewLocksAtOnce) {
    const int32_t n = 1000;
    const Scattered s = MakeScattered(n);
    ASSERT_EQ(s.large, 2);
    ASSERT_EQ(HeadOf(2).next, 4);
    for (const int32_t grow : {0, 3}) {
        file->ResetCounts();
        const Bytes value = Pattern(500 * (n + grow), uint32_t(grow + 1));
        EXPECT_EQ(Put(value, s.large), s.large);
        EXPECT_LE(file->maxHeld, 40) << "grow " << grow;
        EXPECT_LE(file->locks, 2 * (n + grow) + 8) << "grow " << grow;
        EXPECT_LE(file->reads, 2 * (n + grow) + 8) << "grow " << grow;
        EXPECT_EQ(Get(s.large), value);
    }
    for (size_t i = 0; i < s.firsts.size(); ++i) ASSERT_EQ(Get(s.firsts[i]), Pattern(500, uint32_t(2 * i)));
    std::vector<int32_t> all = s.firsts;
    all.push_back(s.large);
    CheckStructure(all);
    EXPECT_TRUE(NothingLocked(2 * n + 4));
}

// Blocks that follow each other are locked as one range.
TEST_F(MemoTest, AChainOfAdjacentBlocksIsLockedInFewRanges) {
    const int32_t first = Put(Pattern(500 * 1000, 1));
    const int32_t behind = Put(Pattern(10, 2));
    for (const int32_t n : {500 * 1000, 500 * 1000 - 1, 500 * 1200, 500 * 700}) {
        file->ResetCounts();
        EXPECT_EQ(Put(Pattern(n, uint32_t(n)), first), first) << n;
        EXPECT_LE(file->locks, 6) << n;
        EXPECT_EQ(Get(first), Pattern(n, uint32_t(n))) << n;
    }
    EXPECT_EQ(Get(behind), Pattern(10, 2));
    CheckStructure({first, behind});
}

// A write that cuts the file's end reads the blocks it cuts and their
// neighbours on the free list, never the rest of the list.
TEST_F(MemoTest, CuttingTheEndReadsOnlyTheBlocksAroundTheCut) {
    const int32_t kFree = 1000;
    std::vector<int32_t> spare;
    for (int32_t i = 0; i < kFree; ++i) spare.push_back(Put(Pattern(100, uint32_t(i))));
    const int32_t guard = Put(Pattern(300, 1));
    const int32_t x = Put(Pattern(300, 2));
    const int32_t v = Put(Pattern(300, 3));
    ASSERT_EQ(v, kFree + 3);
    // x goes into the middle of the free list.
    for (int32_t i = 0; i < kFree / 2; ++i) Put({}, spare[size_t(i)]);
    Put({}, x);
    for (int32_t i = kFree / 2; i < kFree; ++i) Put({}, spare[size_t(i)]);
    ExpectHeader(Header(), {kFree + 4, kFree + 1, spare.back()});

    file->ResetCounts();
    EXPECT_EQ(Put({}, v), 0);
    EXPECT_LE(file->reads, 16);
    EXPECT_LE(file->locks, 16);
    ExpectHeader(Header(), {kFree + 2, kFree, spare.back()});
    EXPECT_EQ(Length(), uint64_t(kFree + 2) * kMemoBlockSize);
    CheckStructure({guard});
    EXPECT_EQ(Get(guard), Pattern(300, 1));
    EXPECT_TRUE(NothingLocked(kFree + 5));
}

// Whatever allocation fails inside a write, the write is refused with the
// file exactly as it was and no lock left behind.
struct AllocationCase {
    const char* name;
    std::vector<int32_t> sizes;    // values written first, in order
    std::vector<int32_t> emptied;  // of those, the ones emptied again
    int32_t value;                 // the one rewritten
    int32_t n;                     // with this many bytes
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
    *os << c.name;
}

class MemoAllocationTest : public MemoTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(MemoAllocationTest, FailingAnywhereRefusesTheWriteAndReleasesEveryLock) {
    const AllocationCase c = GetParam();
    std::vector<int32_t> firsts;
    for (size_t i = 0; i < c.sizes.size(); ++i) firsts.push_back(Put(Pattern(c.sizes[i], uint32_t(i))));
    for (const int32_t e : c.emptied) {
        Put({}, firsts[size_t(e)]);
        firsts[size_t(e)] = 0;
    }
    const std::string before = Contents();
    const int32_t blocks = Header().BlockCount;
    const Bytes value = Pattern(c.n, 99);
    int32_t failures = 0;
    int32_t first = -1;
    for (int64_t k = 0;; ++k) {
        Restore(before);
        FailAllocationsAfter(k);
        const int32_t rc = Write(value, firsts[size_t(c.value)], first);
        FailAllocationsAfter(-1);
        if (rc == DbOk) break;
        ++failures;
        ASSERT_TRUE(rc == DbErrMemoAccess || rc == DbErrLockFailed) << "allocation " << k << ": " << rc;
        ASSERT_EQ(Contents(), before) << "allocation " << k;
        ASSERT_TRUE(NothingLocked(blocks + 4)) << "allocation " << k;
        ASSERT_LT(k, 10000);
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(Get(first), value);
    EXPECT_TRUE(NothingLocked(blocks + 4));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoAllocationTest,
    ::testing::Values(AllocationCase{"InPlace", {1200, 800}, {}, 0, 1100},
                      AllocationCase{"GrowFromListAndEnd", {500, 1000, 400}, {1}, 0, 2600},
                      AllocationCase{"ShrinkIntoTheList", {2600, 400}, {}, 0, 300},
                      AllocationCase{"CutTheEndPastAFreeBlock", {500, 600, 400, 1200}, {2}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The records' chains are asked for only when the file is not as many
// whole blocks long as its header counts.
TEST_F(MemoTest, TheRepairFollowsTheChainsOnlyForAFileOfTheWrongLength) {
    const int32_t a = Put(Pattern(1200, 1));
    const int32_t b = Put(Pattern(300, 2));
    Put({}, a);
    int calls = 0;
    const auto firsts = [&] {
        ++calls;
        return std::vector<int32_t>{b};
    };
    MemoHeader h = Header();
    const std::string before = Contents();
    MemoRepairForWriting(*file, h, firsts);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Contents(), before);
    for (const int32_t count : {h.BlockCount + 3, h.BlockCount - 1}) {
        SetHeader({count, h.FreeBlockCount, h.FirstFreeBlock});
        MemoHeader damaged = Header();
        calls = 0;
        MemoRepairForWriting(*file, damaged, firsts);
        EXPECT_EQ(calls, 1) << count;
        ExpectHeader(Header(), {5, 3, 1});
        EXPECT_EQ(Get(b), Pattern(300, 2));
    }
    // A part of a block behind the last one.
    const Bytes tail(100, 0);
    file->Seek(0, CFile::end);
    file->Write(tail.data(), uint32_t(tail.size()));
    MemoHeader same = Header();
    calls = 0;
    MemoRepairForWriting(*file, same, firsts);
    EXPECT_EQ(calls, 1);
    ExpectHeader(Header(), {5, 3, 1});
}

// ---------------------------------------------------------------------------
// Memo files damaged from outside, as an open finds them: a header that
// counts fewer or more blocks than the file holds, a free list that names
// blocks in use, a file cut below its chains.  After the open, no write
// that answers 0 may change another value; a value whose blocks were cut
// away reads -59, never another value's bytes.

struct ReadResult {
    int32_t code;
    Bytes bytes;
    bool operator==(const ReadResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ReadResult& r) {
    return os << "{" << r.code << ", " << r.bytes.size() << " bytes}";
}

class MemoTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
        ASSERT_EQ(DbCreateFiles(mainPath, 2, fields), DbOk);
    }

    int32_t Open(int readOnly = 0) {
        db.Reset();
        return db.Open(mainPath.c_str(), nullptr, readOnly, 0, nullptr, nullptr);
    }

    // Appends a record per size, each holding a value of that size.
    void Fill(const std::vector<int32_t>& sizes) {
        ASSERT_EQ(Open(), DbOk);
        for (size_t r = 0; r < sizes.size(); ++r) {
            ASSERT_EQ(db.AppendBlank(), DbOk);
            ASSERT_EQ(Write(int32_t(r), Pattern(sizes[r], uint32_t(r))), DbOk);
        }
    }

    int32_t Write(int32_t record, const Bytes& value) {
        db.CurrentRecord = record;
        return db.WriteField(1, value.data(), int32_t(value.size()));
    }

    ReadResult Read(int32_t record) {
        db.CurrentRecord = record;
        DbBuffer got;
        ReadResult r{db.ReadField(1, got), {}};
        if (r.code == DbOk) r.bytes = got;
        return r;
    }

    std::vector<ReadResult> ReadAllValues() {
        std::vector<ReadResult> all;
        for (int32_t r = 0; r < db.Header.RecordCount; ++r) all.push_back(Read(r));
        return all;
    }

    HeaderFields MemoHeaderFields() {
        const std::string bytes = testutil::ReadAll(memoPath);
        MemoHeader h{};
        std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
        return {h.BlockCount, h.FreeBlockCount, h.FirstFreeBlock};
    }

    // With the table closed: puts these values in the memo header.
    void SetMemoHeader(HeaderFields f) {
        std::string bytes = testutil::ReadAll(memoPath);
        std::memcpy(bytes.data() + 16, &f.blockCount, 4);
        std::memcpy(bytes.data() + 20, &f.freeCount, 4);
        std::memcpy(bytes.data() + 24, &f.firstFree, 4);
        testutil::WriteAll(memoPath, bytes);
    }

    void CutMemoFile(size_t length) {
        testutil::WriteAll(memoPath, testutil::ReadAll(memoPath).substr(0, length));
    }

    ScratchDir dir;
    std::string mainPath = dir.file("t.KVB");
    std::string memoPath = dir.file("t.KVR");
    CRecordDb db;
};

// The header counts 2 blocks while the file holds 3 and record 1's value
// lies in block 2: the open counts the block, so record 0 grows elsewhere.
TEST_F(MemoTableTest, ACountBelowTheBlocksInUseIsRaisedToTheFile) {
    ASSERT_NO_FATAL_FAILURE(Fill({500, 500}));
    db.Reset();
    SetMemoHeader({2, 0, 0});
    ASSERT_EQ(Open(), DbOk);
    EXPECT_EQ(MemoHeaderFields().blockCount, 3);
    const Bytes grown = Pattern(1000, 10);
    ASSERT_EQ(Write(0, grown), DbOk);
    EXPECT_EQ(Read(0), (ReadResult{DbOk, grown}));
    EXPECT_EQ(Read(1), (ReadResult{DbOk, Pattern(500, 1)}));
}

// The file is cut to 1024 bytes while record 0's chain runs through blocks
// 1, 2 and 3: record 0 reads -59 from then on, and its blocks are never
// given to another value, not even after the file's end is cut and grows
// again.
TEST_F(MemoTableTest, AFileCutBelowItsChainsKeepsTheirBlocksOutOfUse) {
    ASSERT_NO_FATAL_FAILURE(Fill({1500, 0, 0}));
    db.Reset();
    CutMemoFile(1024);
    ASSERT_EQ(Open(), DbOk);
    const ReadResult cut{DbErrMemoAccess, {}};
    EXPECT_EQ(Read(0), cut);
    const Bytes one = Pattern(1000, 11);
    ASSERT_EQ(Write(1, one), DbOk);
    EXPECT_EQ(Read(1), (ReadResult{DbOk, one}));
    EXPECT_EQ(Read(0), cut);
    // Record 0's chain cannot be freed: the write is refused.
    EXPECT_EQ(Write(0, {}), DbErrMemoAccess);
    EXPECT_EQ(Read(1), (ReadResult{DbOk, one}));
    // Emptying record 1 cuts the file's end; what grows after it never
    // takes a block that record 0 names.
    ASSERT_EQ(Write(1, {}), DbOk);
    const Bytes two = Pattern(2600, 12);
    ASSERT_EQ(Write(2, two), DbOk);
    ASSERT_EQ(Write(1, one), DbOk);
    for (int open = 0; open < 3; ++open) {
        if (open > 0) {
            ASSERT_EQ(Open(open == 2 ? 1 : 0), DbOk);
        }
        EXPECT_EQ(Read(0), cut) << "open " << open;
        EXPECT_EQ(Read(1), (ReadResult{DbOk, one})) << "open " << open;
        EXPECT_EQ(Read(2), (ReadResult{DbOk, two})) << "open " << open;
    }
}

// A read-only open of a memo file shorter than its header counts reads the
// values whose blocks are there; the others read -59.  Nothing is written.
TEST_F(MemoTableTest, AReadOnlyOpenOfAShortFileReadsWhatItHolds) {
    ASSERT_NO_FATAL_FAILURE(Fill({500, 1000, 0}));
    db.Reset();
    CutMemoFile(3 * 512);
    const std::string memo = testutil::ReadAll(memoPath);
    const std::string main = testutil::ReadAll(mainPath);
    ASSERT_EQ(Open(1), DbOk);
    EXPECT_EQ(Read(0), (ReadResult{DbOk, Pattern(500, 0)}));
    EXPECT_EQ(Read(1), (ReadResult{DbErrMemoAccess, {}}));
    EXPECT_EQ(Read(2), (ReadResult{DbOk, {}}));
    db.Reset();
    EXPECT_EQ(testutil::ReadAll(memoPath), memo);
    EXPECT_EQ(testutil::ReadAll(mainPath), main);
}

// A free block whose PrevBlock does not name the block before it on the
// list (a kill between the two link writes of a cut leaves one) is given
// the right one by a writable open, so that a later cut can take it out of
// the list by its links.
TEST_F(MemoTableTest, AWritableOpenMendsTheFreeListsBackLinks) {
    // Blocks 1-6 hold a block each; 2, 3 and 4 freed in that order make the
    // list 4, 3, 2.
    ASSERT_NO_FATAL_FAILURE(Fill({500, 500, 500, 500, 500, 500}));
    for (const int32_t r : {1, 2, 3}) ASSERT_EQ(Write(r, {}), DbOk);
    db.Reset();
    ASSERT_EQ(MemoHeaderFields().firstFree, 4);
    auto prevOf = [&](int32_t block) {
        return dbtest::ReadInt32At(memoPath, size_t(block) * kMemoBlockSize);
    };
    ASSERT_EQ(prevOf(3), 4);
    ASSERT_EQ(prevOf(2), 3);
    const int32_t wrong = 6;
    dbtest::WriteBytesAt(memoPath, 2 * kMemoBlockSize, &wrong, 4);
    ASSERT_EQ(Open(1), DbOk);
    EXPECT_EQ(prevOf(2), wrong) << "a read-only open writes nothing";
    ASSERT_EQ(Open(), DbOk);
    EXPECT_EQ(prevOf(2), 3);
    EXPECT_EQ(MemoHeaderFields().freeCount, 3);
}

// A table of six values (adjacent blocks, a scattered chain, a free list),
// its memo header and length damaged one way after another; after the
// open, a run of writes over every record.  A write that answers 0 leaves
// every other value as the open found it; one that answers an error leaves
// all of them; and the table opens again at the end with the same values.
struct Damage {
    const char* name;
    HeaderFields header;  // blockCount 0: the header is left as it is
    size_t length;        // the memo file is cut to this many bytes; 0: not cut
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

class MemoDamageTest : public MemoTableTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(MemoDamageTest, NoLaterWriteChangesAnotherValue) {
    const Damage d = GetParam();
    // Blocks: record 0 in 1-3, record 3 in 7-8, record 4 in 11, 9, 10, 4,
    // record 5 in 12-17; 5 and 6 free (the list 5, 6).
    ASSERT_NO_FATAL_FAILURE(Fill({1200, 500, 900, 1700, 300, 2600}));
    ASSERT_EQ(Write(1, {}), DbOk);
    ASSERT_EQ(Write(3, Pattern(600, 3)), DbOk);
    ASSERT_EQ(Write(4, Pattern(1600, 4)), DbOk);
    ASSERT_EQ(Write(2, {}), DbOk);
    db.Reset();
    {
        const HeaderFields h = MemoHeaderFields();
        ASSERT_EQ(h.blockCount, 18);
        ASSERT_EQ(h.freeCount, 2);
        ASSERT_EQ(h.firstFree, 5);
    }
    if (d.header.blockCount != 0) SetMemoHeader(d.header);
    if (d.length != 0) CutMemoFile(d.length);

    ASSERT_EQ(Open(), DbOk);
    std::vector<ReadResult> model = ReadAllValues();
    auto expectModel = [&](const std::string& when) {
        const std::vector<ReadResult> now = ReadAllValues();
        ASSERT_EQ(now.size(), model.size());
        for (size_t r = 0; r < model.size(); ++r) ASSERT_EQ(now[r], model[r]) << when << ": record " << r;
    };
    static constexpr struct {
        int32_t record;
        int32_t size;
    } kWrites[] = {{1, 1100}, {2, 2000}, {0, 0},   {4, 700},  {5, 0},   {3, 2600}, {1, 0},
                   {2, 600},  {0, 1500}, {5, 900}, {4, 0},    {3, 100}, {1, 3000}, {0, 0},
                   {2, 0},    {5, 2500}, {4, 1800}, {3, 0},   {0, 700}, {1, 200}};
    int step = 0;
    for (const auto& w : kWrites) {
        const std::string when = "write " + std::to_string(step++) + " of record " + std::to_string(w.record);
        const Bytes value = Pattern(w.size, uint32_t(1000 + step));
        const int32_t rc = Write(w.record, value);
        if (rc == DbOk) model[size_t(w.record)] = {DbOk, value};
        ASSERT_NO_FATAL_FAILURE(expectModel(when + " (" + std::to_string(rc) + ")"));
    }
    for (const int readOnly : {0, 1, 0}) {
        ASSERT_EQ(Open(readOnly), DbOk) << "reopened, read-only " << readOnly;
        ASSERT_NO_FATAL_FAILURE(expectModel("reopened, read-only " + std::to_string(readOnly)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MemoDamageTest,
    ::testing::Values(
        Damage{"Undamaged", {0, 0, 0}, 0},
        Damage{"CountOne", {1, 0, 0}, 0},
        Damage{"CountTwo", {2, 0, 0}, 0},
        Damage{"CountBelowAScatteredChain", {10, 2, 5}, 0},
        Damage{"CountOneBelowTheEnd", {17, 2, 5}, 0},
        Damage{"CountOneAbove", {19, 2, 5}, 0},
        Damage{"CountFarAbove", {1000, 2, 5}, 0},
        Damage{"FreeListAtAChainsFirstBlock", {18, 1, 1}, 0},
        Damage{"FreeListInAChainsMiddle", {18, 2, 2}, 0},
        Damage{"FreeListAtAScatteredChainsBlock", {18, 3, 9}, 0},
        Damage{"FreeListAtTheLastBlock", {18, 1, 17}, 0},
        Damage{"FreeCountTooHigh", {18, 9, 5}, 0},
        Damage{"FreeCountWithoutFirst", {18, 2, 0}, 0},
        Damage{"CountBelowAndListInAChain", {9, 4, 8}, 0},
        Damage{"CutInsideAScatteredChain", {0, 0, 0}, 10 * 512},
        Damage{"CutInsideTheFreeList", {0, 0, 0}, 6 * 512},
        Damage{"CutInsideAChainAndABlock", {0, 0, 0}, 2 * 512 + 100},
        Damage{"CutToTheHeader", {0, 0, 0}, 512},
        Damage{"CutInsideTheHeader", {0, 0, 0}, 100},
        Damage{"CutAndCountBelowTheCut", {5, 0, 0}, 9 * 512},
        Damage{"CutInsideABlockAndCountOfTheWholeOnes", {12, 0, 0}, 12 * 512 + 100},
        Damage{"CutAndCountAboveTheFile", {40, 2, 5}, 13 * 512},
        Damage{"CutAndListBeyondTheCut", {18, 1, 16}, 14 * 512}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
