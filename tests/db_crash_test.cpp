// A write cut short by a kill: the process's disk writes stop after the k-th
// one, for every k, and the database is opened again.  It must open, every
// value that was not being written must read back exactly, no memo block may
// belong to two chains or to a chain and the free list, and every later write
// must succeed without changing another value.  And writers in several
// processes that meet each other's locks: a refused write changes nothing,
// and no read answers a value that is not whole.
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_format.h"
#include "db/record_db.h"
#include "platform/file.h"
#include "tests/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testutil::Pattern;

// The disk writes after the k-th are dropped while it lives.
class WriteCut {
public:
    explicit WriteCut(int64_t k) { plat::CutDiskWritesAfterForTesting(k); }
    ~WriteCut() { plat::CutDiskWritesAfterForTesting(-1); }
};

// Copies of a database's files, to start every cut from the same state.
struct Snapshot {
    std::map<std::string, std::string> Files;
    static Snapshot Take(const std::vector<std::string>& paths) {
        Snapshot s;
        for (const auto& p : paths) s.Files[p] = testutil::ReadAll(p);
        return s;
    }
    void Restore() const {
        for (const auto& [p, bytes] : Files) testutil::WriteAll(p, bytes);
    }
};

// ---------------------------------------------------------------------------
// Memo writes

constexpr int32_t kId = 0;     // 编号, int
constexpr int32_t kValue = 1;  // 数据, byte string in the memo file
constexpr int kRecords = 6;

// Checks the memo file against the records' block numbers: a header that an
// open accepts, chains inside BlockCount that share no block, and a free list
// of exactly FreeBlockCount unused blocks that no chain holds.  Blocks that
// belong to nothing are allowed (space lost to a kill).
std::string MemoStructureError(const std::string& mainPath, const std::string& memoPath, const CRecordDb& db) {
    const std::string main = testutil::ReadAll(mainPath);
    const std::string memo = testutil::ReadAll(memoPath);
    MemoHeader h{};
    if (memo.size() < sizeof h) return "short memo header";
    std::memcpy(&h, memo.data(), sizeof h);
    if (h.BlockCount < 1 || h.FreeBlockCount < 0 || h.FreeBlockCount >= h.BlockCount || h.FirstFreeBlock < 0 ||
        h.FirstFreeBlock >= h.BlockCount) {
        return "header " + std::to_string(h.BlockCount) + " " + std::to_string(h.FreeBlockCount) + " " +
               std::to_string(h.FirstFreeBlock);
    }
    auto head = [&](int32_t b, MemoBlockHead& out) {
        const size_t at = size_t(b) * kMemoBlockSize;
        if (memo.size() < at + sizeof out) return false;
        std::memcpy(&out, memo.data() + at, sizeof out);
        return true;
    };
    std::vector<int> owner(size_t(h.BlockCount), 0);
    int32_t count = 0;
    std::memcpy(&count, main.data() + 16, 4);
    for (int32_t r = 0; r < count; ++r) {
        int32_t b = 0;
        const size_t at = db.DataStart + size_t(r) * size_t(db.Header.RecordLength) + size_t(db.Fields[kValue].Offset);
        if (main.size() < at + 4) return "record " + std::to_string(r) + " cut";
        std::memcpy(&b, main.data() + at, 4);
        while (b != 0) {
            if (b < 1 || b >= h.BlockCount) return "record " + std::to_string(r) + " reaches block " + std::to_string(b);
            if (owner[size_t(b)] != 0) return "block " + std::to_string(b) + " in two chains";
            owner[size_t(b)] = r + 1;
            MemoBlockHead bh{};
            if (!head(b, bh)) return "chain block " + std::to_string(b) + " beyond the file";
            if (bh.UsedLength < 1 || bh.UsedLength > kMemoPayloadSize) return "chain block with bad used length";
            b = bh.NextBlock;
        }
    }
    int32_t b = h.FirstFreeBlock;
    for (int32_t i = 0; i < h.FreeBlockCount; ++i) {
        if (b < 1 || b >= h.BlockCount) return "free list reaches block " + std::to_string(b);
        if (owner[size_t(b)] > 0) return "block " + std::to_string(b) + " in a chain and free";
        if (owner[size_t(b)] < 0) return "free list returns to " + std::to_string(b);
        owner[size_t(b)] = -1;
        MemoBlockHead bh{};
        if (!head(b, bh)) return "free block " + std::to_string(b) + " beyond the file";
        if (bh.UsedLength != 0) return "free block " + std::to_string(b) + " in use";
        b = bh.NextBlock;
    }
    return {};
}

// What a case's write does to the file's block count.
enum class Blocks { same, more, fewer };

struct MemoCase {
    const char* Name;
    std::vector<int32_t> Emptied;  // records emptied after the first fill
    int32_t Record;                // the record written
    int32_t Size;                  // its new size
    Blocks Count;                  // what the uncut write does to BlockCount
};

void PrintTo(const MemoCase& c, std::ostream* os) {
    *os << c.Name;
}

// Six records of 1200, 700, 300, 0, 1600 and 1800 bytes, in that order in the
// memo file; the ones a case names are emptied again.
constexpr int32_t kFirstSizes[kRecords] = {1200, 700, 300, 0, 1600, 1800};

class MemoCrash : public ::testing::TestWithParam<MemoCase> {
protected:
    void SetUp() override {
        const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
        ASSERT_EQ(DbCreateFiles(mainPath, 2, fields), DbOk);
        ASSERT_NO_FATAL_FAILURE(OpenDb());
        for (int32_t r = 0; r < kRecords; ++r) {
            ASSERT_EQ(db.AppendBlank(), DbOk);
            ASSERT_EQ(db.WriteField(kId, reinterpret_cast<const uint8_t*>(&r), 4), DbOk);
            model.push_back(Pattern(kFirstSizes[r], uint32_t(r)));
            ASSERT_EQ(Write(r, model.back()), DbOk);
        }
        for (const int32_t r : GetParam().Emptied) {
            model[size_t(r)].clear();
            ASSERT_EQ(Write(r, {}), DbOk);
        }
        ASSERT_EQ(MemoStructureError(mainPath, memoPath, db), "");
        db.Reset();
        start = Snapshot::Take({mainPath, memoPath});
    }

    void OpenDb(int readOnly = 0) {
        ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, readOnly, 0, nullptr, nullptr), DbOk);
    }

    int32_t MemoBlockCount() {
        const std::string memo = testutil::ReadAll(memoPath);
        MemoHeader h{};
        std::memcpy(&h, memo.data(), std::min(memo.size(), sizeof h));
        return h.BlockCount;
    }

    int32_t Write(int32_t record, const Bytes& value) {
        db.CurrentRecord = record;
        return db.WriteField(kValue, value.data(), int32_t(value.size()));
    }

    // Every record but `except` reads back as the model says.
    void ExpectValues(int32_t except, const std::string& when) {
        for (int32_t r = 0; r < kRecords; ++r) {
            db.CurrentRecord = r;
            DbBuffer got;
            const int32_t rc = db.ReadField(kValue, got);
            if (r == except) {
                EXPECT_EQ(rc, DbOk) << when << ": record " << r << " being written";
                continue;
            }
            ASSERT_EQ(rc, DbOk) << when << ": record " << r;
            ASSERT_EQ(got, model[size_t(r)]) << when << ": record " << r << " changed";
        }
    }

    // Makes the case's write from the start with no cut, checks what it does
    // to the block count, and answers the disk writes it made.
    void WriteUncut(const MemoCase& c, const Bytes& value, int64_t& writes) {
        start.Restore();
        ASSERT_NO_FATAL_FAILURE(OpenDb());
        const int32_t blocksBefore = MemoBlockCount();
        {
            WriteCut counting(-1);
            ASSERT_EQ(Write(c.Record, value), DbOk);
            writes = plat::DiskWritesForTesting();
        }
        db.Reset();
        const int32_t blocksAfter = MemoBlockCount();
        switch (c.Count) {
        case Blocks::same: ASSERT_EQ(blocksAfter, blocksBefore); break;
        case Blocks::more: ASSERT_GT(blocksAfter, blocksBefore); break;
        case Blocks::fewer: ASSERT_LT(blocksAfter, blocksBefore); break;
        }
        ASSERT_GT(writes, 0);
    }

    // Writes every value but `except` anew, with the sizes in turn, and
    // checks after each write that the values read as the model says and,
    // with `sound`, that the memo file is sound.
    void WriteTheOthers(int32_t except, const std::vector<int32_t>& sizes, uint32_t seed, const std::string& when,
                        bool sound) {
        size_t i = 0;
        for (int32_t r = 0; r < kRecords; ++r) {
            if (r == except) continue;
            const Bytes later = Pattern(sizes[i++ % sizes.size()], seed + uint32_t(r));
            ASSERT_EQ(Write(r, later), DbOk) << when << ": later write of record " << r;
            model[size_t(r)] = later;
            ASSERT_NO_FATAL_FAILURE(ExpectValues(except, when + ", after the later write of " + std::to_string(r)));
            if (sound) {
                ASSERT_EQ(MemoStructureError(mainPath, memoPath, db), "") << when << ", later write of " << r;
            }
        }
    }

    testutil::ScratchDir dir;
    std::string mainPath = dir.file("memo.KVB");
    std::string memoPath = dir.file("memo.KVR");
    CRecordDb db;
    std::vector<Bytes> model;
    Snapshot start;
};

TEST_P(MemoCrash, EveryCutLeavesOtherValuesWholeAndLaterWritesWork) {
    const MemoCase c = GetParam();
    const Bytes value = Pattern(c.Size, 99);

    int64_t writes = 0;
    ASSERT_NO_FATAL_FAILURE(WriteUncut(c, value, writes));

    const std::vector<Bytes> first = model;
    for (int64_t k = 0; k <= writes; ++k) {
        const std::string when = "cut after " + std::to_string(k) + " of " + std::to_string(writes);
        model = first;
        start.Restore();
        ASSERT_NO_FATAL_FAILURE(OpenDb());
        {
            WriteCut cut(k);
            Write(c.Record, value);
            db.Reset();
        }
        // The file never holds fewer blocks than its header counts: a growth
        // makes the file longer before the header counts the new blocks.
        ASSERT_GE(testutil::ReadAll(memoPath).size(), size_t(MemoBlockCount()) * kMemoBlockSize) << when;
        // A read-only open takes the files as the cut left them.
        ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 1, 0, nullptr, nullptr), DbOk) << when << ", read-only";
        ASSERT_NO_FATAL_FAILURE(ExpectValues(c.Record, when + ", read-only"));
        db.Reset();
        ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr), DbOk) << when;
        ASSERT_EQ(MemoStructureError(mainPath, memoPath, db), "") << when;
        ASSERT_NO_FATAL_FAILURE(ExpectValues(c.Record, when));

        // Later writes of every other value, then of the one cut short.
        ASSERT_NO_FATAL_FAILURE(WriteTheOthers(c.Record, {2100, 0, 650, 1000, 30, 1499}, 100, when, true));
        const Bytes again = Pattern(900, 7);
        ASSERT_EQ(Write(c.Record, again), DbOk) << when;
        model[size_t(c.Record)] = again;
        ASSERT_NO_FATAL_FAILURE(ExpectValues(-1, when + ", at the end"));
        ASSERT_EQ(MemoStructureError(mainPath, memoPath, db), "") << when << ", at the end";
        db.Reset();
    }
}

// A disk write that fails once (a full disk) in the middle of the write:
// the write answers an error, and the session goes on without opening the
// table again.  Every other value reads as before, every later write
// succeeds and keeps them, and the table opens sound afterwards.
TEST_P(MemoCrash, AFailedDiskWriteLeavesOtherValuesWholeAndTheSessionGoesOn) {
    const MemoCase c = GetParam();
    const Bytes value = Pattern(c.Size, 99);
    int64_t writes = 0;
    ASSERT_NO_FATAL_FAILURE(WriteUncut(c, value, writes));
    const std::vector<Bytes> first = model;
    for (int64_t k = 0; k < writes; ++k) {
        const std::string when = "write " + std::to_string(k + 1) + " of " + std::to_string(writes) + " failed";
        model = first;
        start.Restore();
        ASSERT_NO_FATAL_FAILURE(OpenDb());
        plat::CutDiskWritesAfterForTesting(k, plat::DiskCut::failOnce);
        const int32_t rc = Write(c.Record, value);
        plat::CutDiskWritesAfterForTesting(-1);
        ASSERT_NE(rc, DbOk) << when;
        ASSERT_NO_FATAL_FAILURE(ExpectValues(c.Record, when));
        ASSERT_NO_FATAL_FAILURE(WriteTheOthers(c.Record, {1300, 0, 2600, 400, 900, 30}, 200, when, false));
        const Bytes again = Pattern(1700, 8);
        ASSERT_EQ(Write(c.Record, again), DbOk) << when;
        model[size_t(c.Record)] = again;
        ASSERT_NO_FATAL_FAILURE(ExpectValues(-1, when + ", at the end"));
        db.Reset();
        ASSERT_NO_FATAL_FAILURE(OpenDb());
        ASSERT_EQ(MemoStructureError(mainPath, memoPath, db), "") << when << ", opened again";
        ASSERT_NO_FATAL_FAILURE(ExpectValues(-1, when + ", opened again"));
        db.Reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MemoCrash,
    ::testing::Values(MemoCase{"GrowFromFreeList", {1}, 2, 1400, Blocks::same},
                      MemoCase{"GrowAtTheEnd", {}, 2, 1400, Blocks::more},
                      MemoCase{"GrowFromFreeListAndEnd", {1}, 2, 2400, Blocks::more},
                      MemoCase{"IntoEmptyValue", {1}, 3, 1100, Blocks::more},
                      MemoCase{"ShortenInTheMiddle", {1}, 0, 400, Blocks::same},
                      MemoCase{"ShortenAtTheEnd", {}, 5, 300, Blocks::fewer},
                      MemoCase{"EmptyInTheMiddle", {1}, 0, 0, Blocks::same},
                      MemoCase{"EmptyAtTheEndPastFreeBlocks", {4}, 5, 0, Blocks::fewer},
                      // Record 4's blocks stand behind record 1's on the free
                      // list: the cut takes them out of its middle.
                      MemoCase{"EmptyAtTheEndPastTheListsMiddle", {4, 1}, 5, 0, Blocks::fewer},
                      MemoCase{"RewriteInPlace", {1}, 4, 1550, Blocks::same}),
    [](const auto& info) { return std::string(info.param.Name); });

// Processes that each rewrite their own records' values (growing,
// shrinking, emptying) and read everybody's.  Every value names its record
// and version and carries a pattern of both, so a read can tell a whole
// value from a torn one.  A write refused by a lock (-13) must leave the old
// value; a read may be refused, but what it answers must be whole.
Bytes VersionedValue(int32_t record, int32_t version, int32_t size) {
    if (size == 0) return {};
    Bytes v = Pattern(std::max<int32_t>(size, 12), uint32_t(record * 100000 + version));
    const int32_t head[3] = {record, version, int32_t(v.size())};
    std::memcpy(v.data(), head, sizeof head);
    return v;
}

bool IsWholeValue(const DbBuffer& got, int32_t record) {
    if (got.empty()) return true;
    if (got.size() < 12) return false;
    int32_t head[3];
    std::memcpy(head, got.data(), sizeof head);
    return head[0] == record && size_t(head[2]) == got.size() && VersionedValue(record, head[1], head[2]) == got;
}

TEST(MemoProcesses, WritersAndReadersNeverSeeATornValue) {
    testutil::ScratchDir dir;
    const std::string mainPath = dir.file("shared.KVB");
    const std::string memoPath = dir.file("shared.KVR");
    constexpr int kProcesses = 4;
    constexpr int kOwn = 3;
    constexpr int kSteps = 1500;
    const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
    ASSERT_EQ(DbCreateFiles(mainPath, 2, fields), DbOk);
    {
        CRecordDb db;
        ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr), DbOk);
        for (int32_t r = 0; r < kProcesses * kOwn; ++r) ASSERT_EQ(db.AppendBlank(), DbOk);
    }
    // Exit codes: 0 fine, 10 a write failed otherwise than by a lock, 11 a
    // refused write changed the value, 12 a read answered a torn value, 13
    // a read failed otherwise than by a lock, 14 the open failed.
    auto work = [&](int who) -> int {
        CRecordDb db;
        int32_t opened;
        while ((opened = db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr)) == DbErrLockViolation) {
        }
        if (opened != DbOk) return 14;
        std::mt19937 rng(uint32_t(who) * 7919u + 1);
        std::uniform_int_distribution<int32_t> size(0, 2600), pick(0, kProcesses * kOwn - 1), mine(0, kOwn - 1);
        std::vector<Bytes> have(kOwn);
        for (int step = 0; step < kSteps; ++step) {
            const int k = mine(rng);
            const int32_t record = who * kOwn + k;
            const int32_t n = step % 7 == 0 ? 0 : size(rng);
            const Bytes value = VersionedValue(record, step + 1, n);
            db.CurrentRecord = record;
            const int32_t rc = db.WriteField(1, value.data(), int32_t(value.size()));
            if (rc == DbOk) {
                have[size_t(k)] = value;
            } else if (rc != DbErrLockViolation) {
                return 10;
            }
            DbBuffer got;
            int32_t read;
            while ((read = db.ReadField(1, got)) == DbErrLockViolation) {
            }
            if (read != DbOk) return 13;
            if (got != have[size_t(k)]) return 11;
            for (int i = 0; i < 3; ++i) {
                db.CurrentRecord = pick(rng);
                read = db.ReadField(1, got);
                if (read == DbErrLockViolation) continue;
                if (read != DbOk) return 13;
                if (!IsWholeValue(got, db.CurrentRecord)) return 12;
            }
        }
        return 0;
    };
    EXPECT_EQ(testutil::RunInProcesses(kProcesses, work), std::vector<int>(kProcesses, 0));
    CRecordDb db;
    ASSERT_EQ(db.Open(mainPath.c_str(), nullptr, 0, 0, nullptr, nullptr), DbOk);
    EXPECT_EQ(MemoStructureError(mainPath, memoPath, db), "");
    for (int32_t r = 0; r < kProcesses * kOwn; ++r) {
        db.CurrentRecord = r;
        DbBuffer got;
        ASSERT_EQ(db.ReadField(1, got), DbOk);
        EXPECT_TRUE(IsWholeValue(got, r)) << "record " << r;
    }
}

}  // namespace
