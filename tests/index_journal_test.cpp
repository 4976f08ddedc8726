// The rollback journal of the operations that change indexes: a writer cut
// short anywhere is played back at the next open or at another process's
// next lock, a writer that is only stopped is never played back, a
// read-only open refuses a table whose journal holds an unfinished
// operation, a write that fails part-way changes nothing, and a table
// without indexes has no side file.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_format.h"
#include "db/record_db.h"
#include "tests/db_fixture.h"
#include "platform/file.h"
#include "tests/index_fixture.h"
#include "tests/test_util.h"

namespace {

constexpr int32_t kNumber = 0;  // 编号, int, the key of the index; 名称 (text of 8) follows

indexfx::IndexSettings ByNumber() {
    indexfx::IndexSettings s;
    s.Fields = {{"编号", FieldInt}};
    return s;
}

// The disk writes after the k-th are treated as `kind` says while it lives.
class WriteCut {
public:
    WriteCut(int64_t k, plat::DiskCut kind) { plat::CutDiskWritesAfterForTesting(k, kind); }
    ~WriteCut() { plat::CutDiskWritesAfterForTesting(-1); }
};

int32_t WriteNumber(CRecordDb& db, int32_t record, int32_t number) {
    db.CurrentRecord = record;
    return db.WriteField(kNumber, reinterpret_cast<const uint8_t*>(&number), 4);
}

int32_t AppendNumber(CRecordDb& db, int32_t number) {
    if (int32_t rc = db.AppendBlank()) return rc;
    int32_t count = 0;
    if (int32_t rc = db.GetRecordCount(count)) return rc;
    return WriteNumber(db, count - 1, number);
}

// The numbers of every record the count covers.
std::vector<int32_t> Numbers(CRecordDb& db) {
    int32_t count = 0;
    EXPECT_EQ(db.GetRecordCount(count), DbOk);
    std::vector<int32_t> out;
    for (int32_t r = 0; r < count; ++r) {
        db.CurrentRecord = r;
        DbBuffer got;
        EXPECT_EQ(db.ReadField(kNumber, got), DbOk) << "record " << r;
        int32_t v = 0;
        if (got.size() >= 4) std::memcpy(&v, got.data(), 4);
        out.push_back(v);
    }
    return out;
}

struct Table {
    testutil::ScratchDir dir;
    std::string main = dir.file("t.KVB");
    std::string index = dir.file("n.KVX");
    std::string journal = dir.file("t.KVJ");
    std::vector<std::string> names = {"n"};
    IndexDesc desc = indexfx::MakeIndexDesc(ByNumber());

    Table() {
        const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"名称", FieldText, 8}};
        EXPECT_EQ(DbCreateFiles(main, 2, fields), DbOk);
        indexfx::WriteEmptyIndex(index, ByNumber());
    }

    std::string password;  // the table is enciphered when it is not empty

    int32_t Open(CRecordDb& db, bool readOnly = false, bool withIndex = true) const {
        return db.Open(main.c_str(), password.empty() ? nullptr : password.c_str(), readOnly ? 1 : 0, 0, nullptr,
                       withIndex ? &names : nullptr);
    }

    // "" when the index file is a sound tree holding exactly one entry per
    // number, in (number, record) order: what a fresh build gives.
    std::string IndexError(const std::vector<int32_t>& numbers) const {
        const indexfx::TreeReport report = indexfx::CheckTree(index, desc);
        if (!report.Error.empty()) return report.Error;
        std::vector<std::pair<int32_t, int32_t>> want, got;
        for (size_t r = 0; r < numbers.size(); ++r) want.emplace_back(numbers[r], int32_t(r));
        std::sort(want.begin(), want.end());
        for (const indexfx::TreeEntry& e : report.Entries) {
            int32_t key = 0;
            std::memcpy(&key, e.Key.data(), 4);
            got.emplace_back(key, e.Record);
        }
        if (got != want) {
            return "entries differ from a fresh build: " + std::to_string(got.size()) + " entries for " +
                   std::to_string(want.size()) + " records";
        }
        return {};
    }

    // Whether the journal holds an operation (its length field is not 0).
    bool JournalHoldsAnOperation() const {
        const std::string bytes = testutil::ReadAll(journal);
        if (bytes.size() < 8) return false;
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 4, 4);
        return length != 0;
    }
};

// Copies of a table's files, to start every cut from the same state.
struct Snapshot {
    std::vector<std::pair<std::string, std::string>> Files;
    explicit Snapshot(const std::vector<std::string>& paths) {
        for (const auto& p : paths) Files.emplace_back(p, testutil::ReadAll(p));
    }
    void Restore() const {
        for (const auto& [p, bytes] : Files) testutil::WriteAll(p, bytes);
    }
    bool Unchanged(std::string* which = nullptr) const {
        for (const auto& [p, bytes] : Files) {
            if (testutil::ReadAll(p) != bytes) {
                if (which) *which = p;
                return false;
            }
        }
        return true;
    }
};

// One operation that changes the index, with the table it starts from.
struct OpCase {
    const char* Name;
    bool ChangesRecords;
    std::function<void(CRecordDb&)> Setup;  // fills a new table (with asserts)
    std::function<int32_t(CRecordDb&)> Run;
};

void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.Name;
}

void FillAscending(CRecordDb& db, int32_t n) {
    for (int32_t r = 0; r < n; ++r) ASSERT_EQ(AppendNumber(db, r * 10 + 5), DbOk);
}

// A table of 63 records, which fill the root leaf; answers their numbers.
std::vector<int32_t> FillTheRootLeaf(const Table& t) {
    CRecordDb db;
    EXPECT_EQ(t.Open(db), DbOk);
    FillAscending(db, 63);
    return Numbers(db);
}

// An append made as by a writer killed after `writes` disk writes: those
// reach the files (the journal first), the others are lost.
void AppendCutShort(const Table& t, int64_t writes) {
    CRecordDb db;
    ASSERT_EQ(t.Open(db), DbOk);
    WriteCut cut(writes, plat::DiskCut::drop);
    db.AppendBlank();
    db.Reset();
}

// 63 records fill the root leaf: the append splits it under a new root.
OpCase AppendSplittingTheRoot() {
    return {"AppendSplittingTheRoot", true, [](CRecordDb& db) { FillAscending(db, 63); },
            [](CRecordDb& db) { return db.AppendBlank(); }};
}

// A root over a full leaf and a leaf of one entry: the key write empties and
// frees the right leaf, the root collapses onto the left one and the file is
// cut, and the insert into the full leaf splits it into the pages just freed.
OpCase KeyWriteCollapsingTheRootAndSplitting() {
    return {"KeyWriteCollapsingTheRootAndSplitting", true,
            [](CRecordDb& db) {
                FillAscending(db, 64);
                for (int32_t r = 30; r <= 62; ++r) ASSERT_EQ(WriteNumber(db, r, -1000 + r), DbOk);
            },
            [](CRecordDb& db) { return WriteNumber(db, 63, -1); }};
}

OpCase RemovingAll() {
    return {"RemoveAll", true, [](CRecordDb& db) { FillAscending(db, 100); },
            [](CRecordDb& db) { return db.RemoveAll(); }};
}

OpCase Rebuilding() {
    return {"ResetIndex", false, [](CRecordDb& db) { FillAscending(db, 100); },
            [](CRecordDb& db) { return db.ResetIndex(0, 0); }};
}

class JournalCase : public ::testing::TestWithParam<OpCase> {
protected:
    void SetUp() override {
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        ASSERT_NO_FATAL_FAILURE(GetParam().Setup(db));
        before = Numbers(db);
        ASSERT_EQ(t.IndexError(before), "");
        db.Reset();
        start = std::make_unique<Snapshot>(std::vector<std::string>{t.main, t.index, t.journal});
        // An uncut run: its outcome, and how many disk writes it makes.
        ASSERT_EQ(t.Open(db), DbOk);
        {
            WriteCut counting(-1, plat::DiskCut::drop);
            ASSERT_EQ(GetParam().Run(db), DbOk);
            writes = plat::DiskWritesForTesting();
        }
        after = Numbers(db);
        ASSERT_EQ(t.IndexError(after), "");
        if (GetParam().ChangesRecords) {
            ASSERT_NE(after, before);
        }
        db.Reset();
        ASSERT_GT(writes, 2);
    }

    // The table holds the records of before or of after, and its index is
    // what a fresh build of them gives; later writes keep it so.
    // With appendFirst, an append comes first (a process that had the table
    // open finds the index in step only once it has locked it).
    void ExpectWholeAndUsable(CRecordDb& db, const std::string& when, bool appendFirst = false) {
        if (appendFirst) {
            ASSERT_EQ(AppendNumber(db, 77777), DbOk) << when;
        }
        std::vector<int32_t> now = Numbers(db);
        if (appendFirst) {
            ASSERT_FALSE(now.empty());
            ASSERT_EQ(now.back(), 77777) << when;
            now.pop_back();
        }
        ASSERT_TRUE(now == before || now == after) << when << ": " << now.size() << " records";
        if (appendFirst) now.push_back(77777);
        ASSERT_EQ(t.IndexError(now), "") << when;
        std::vector<int32_t> later = now;
        ASSERT_EQ(AppendNumber(db, 77777), DbOk) << when;
        later.push_back(77777);
        ASSERT_EQ(WriteNumber(db, 0, -5), DbOk) << when;
        later[0] = -5;
        ASSERT_EQ(t.IndexError(later), "") << when << ", after later writes";
    }

    Table t;
    std::unique_ptr<Snapshot> start;
    std::vector<int32_t> before, after;
    int64_t writes = 0;
};

// A writer killed before any one of its disk writes: a read-only open
// either finds the table whole or refuses it, a writable open plays the
// journal back, and the table is then as before or as after, whole.
TEST_P(JournalCase, AKilledWriterIsPlayedBackAtTheNextOpen) {
    int refused = 0;
    for (int64_t k = 0; k <= writes; ++k) {
        const std::string when = "killed before write " + std::to_string(k + 1) + " of " + std::to_string(writes);
        start->Restore();
        const pid_t pid = fork();
        if (pid == 0) {
            CRecordDb db;
            if (t.Open(db) != DbOk) _exit(2);
            plat::CutDiskWritesAfterForTesting(k, plat::DiskCut::kill);
            GetParam().Run(db);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (k < writes) {
            ASSERT_TRUE(WIFSIGNALED(status)) << when << ": the writer was not killed";
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when;
        }

        const Snapshot killed({t.main, t.index, t.journal});
        CRecordDb reader;
        const int32_t rc = t.Open(reader, true);
        if (rc == DbErrNeedsRepair) {
            ++refused;
            ASSERT_TRUE(killed.Unchanged()) << when << ": a read-only open wrote";
        } else {
            ASSERT_EQ(rc, DbOk) << when;
            const std::vector<int32_t> now = Numbers(reader);
            ASSERT_TRUE(now == before || now == after) << when;
            ASSERT_EQ(t.IndexError(now), "") << when << ": a read-only open found a torn index";
        }
        reader.Reset();

        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk) << when;
        ASSERT_NO_FATAL_FAILURE(ExpectWholeAndUsable(db, when));
    }
    EXPECT_GT(refused, 0) << "no cut left a journal to play back";
}

// A table opened in another process before the writer died repairs it at
// its next lock of the index, before its own write.
TEST_P(JournalCase, ASecondProcessRepairsAtItsNextLock) {
    start->Restore();
    CRecordDb other;
    ASSERT_EQ(t.Open(other), DbOk);
    for (int64_t k = 1; k < writes; ++k) {
        const std::string when = "cut after write " + std::to_string(k) + " of " + std::to_string(writes);
        start->Restore();
        const pid_t pid = fork();
        if (pid == 0) {
            CRecordDb db;
            while (t.Open(db) == DbErrLockViolation) {
            }
            plat::CutDiskWritesAfterForTesting(k, plat::DiskCut::drop);
            GetParam().Run(db);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when;
        EXPECT_TRUE(t.JournalHoldsAnOperation()) << when << ": the writer left no journal";
        ASSERT_NO_FATAL_FAILURE(ExpectWholeAndUsable(other, when, true));
    }
}

// A disk that fails at one write (then works again) or at every write from
// one on: an operation that answers an error has changed nothing, as soon
// as it answers when the disk works again; one that answers 0 is whole.
TEST_P(JournalCase, AFailurePartWayRollsBackInProcess) {
    for (const plat::DiskCut kind : {plat::DiskCut::failOnce, plat::DiskCut::fail}) {
        const bool once = kind == plat::DiskCut::failOnce;
        int failed = 0;
        for (int64_t k = 0; k < writes; ++k) {
            const std::string when = std::string(once ? "one write failing" : "writes failing") + " from write " +
                                     std::to_string(k + 1) + " of " + std::to_string(writes);
            start->Restore();
            CRecordDb db;
            ASSERT_EQ(t.Open(db), DbOk);
            int32_t rc;
            {
                WriteCut cut(k, kind);
                rc = GetParam().Run(db);
            }
            if (rc != DbOk) {
                ++failed;
                ASSERT_EQ(rc, DbErrDiskFull) << when;
                if (once) {
                    const Snapshot now({t.main, t.index});
                    for (size_t i = 0; i < 2; ++i) {
                        ASSERT_EQ(now.Files[i].second, start->Files[i].second)
                            << when << ": " << now.Files[i].first << " changed by a failed operation";
                    }
                }
                ASSERT_EQ(Numbers(db), before) << when;
            } else {
                ASSERT_EQ(Numbers(db), after) << when;
            }
            // The next operation, the disk working again, finds the index
            // in step: first writing a key to the value it already holds,
            // then a different one.
            const std::vector<int32_t> now = Numbers(db);
            if (!now.empty()) {
                ASSERT_EQ(WriteNumber(db, 0, now[0]), DbOk) << when;
                ASSERT_EQ(t.IndexError(now), "") << when << ": the unchanged value answered 0 on a torn index";
            }
            ASSERT_NO_FATAL_FAILURE(ExpectWholeAndUsable(db, when));
        }
        EXPECT_GT(failed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, JournalCase,
                         ::testing::Values(AppendSplittingTheRoot(), KeyWriteCollapsingTheRootAndSplitting(),
                                           RemovingAll(), Rebuilding()),
                         [](const auto& info) { return std::string(info.param.Name); });

// The premises of the cases: the append splits the root, the key write
// frees the right leaf and splits the left one.
TEST(JournalCases, DoWhatTheySay) {
    {
        Table t;
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        ASSERT_NO_FATAL_FAILURE(AppendSplittingTheRoot().Setup(db));
        EXPECT_EQ(indexfx::CheckTree(t.index, t.desc).Height, 1);
        ASSERT_EQ(AppendSplittingTheRoot().Run(db), DbOk);
        EXPECT_EQ(indexfx::CheckTree(t.index, t.desc).Height, 2);
    }
    {
        Table t;
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        ASSERT_NO_FATAL_FAILURE(KeyWriteCollapsingTheRootAndSplitting().Setup(db));
        const indexfx::RawIndex raw(t.index, 512);
        const IndexHeader h = raw.Header();
        ASSERT_EQ(h.PageCount, 4);
        ASSERT_EQ(PageFlags(raw.Page(h.RootPage)), kPageInner);
        ASSERT_EQ(PageKeyCount(raw.Page(h.RootPage)), 1);
        int32_t left = 0, right = 0;
        std::memcpy(&left, raw.Page(h.RootPage) + 4, 4);
        std::memcpy(&right, raw.Page(h.RootPage) + 4 + 8, 4);
        EXPECT_EQ(PageKeyCount(raw.Page(left)), t.desc.MaxKeys);
        EXPECT_EQ(PageKeyCount(raw.Page(right)), 1);
        ASSERT_EQ(KeyWriteCollapsingTheRootAndSplitting().Run(db), DbOk);
        const indexfx::TreeReport report = indexfx::CheckTree(t.index, t.desc);
        EXPECT_EQ(report.Error, "");
        EXPECT_EQ(report.Height, 2);
        EXPECT_EQ(report.TreePages, 3);
    }
}

// A writer stopped (SIGSTOP) in the middle of its operations holds the
// journal's lock: another process finds the journal full and the files
// part-written, yet neither its open nor its writes play the journal back
// while the writer lives; they are refused and change nothing.  Once the
// writer goes on, it finishes its own work.
TEST(IndexJournal, AStoppedWriterIsNeverPlayedBack) {
    Table t;
    {
        CRecordDb db;
        ASSERT_EQ(t.Open(db), DbOk);
        ASSERT_NO_FATAL_FAILURE(FillAscending(db, 20));
    }
    CRecordDb mine;
    ASSERT_EQ(t.Open(mine), DbOk);

    constexpr int32_t kAppends = 6000;
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(toParent[0]);
        CRecordDb db;
        int32_t rc;
        while ((rc = t.Open(db)) == DbErrLockViolation) {
        }
        if (rc != DbOk) _exit(2);
        char c = 'r';
        if (write(toParent[1], &c, 1) != 1) _exit(3);
        for (int32_t i = 0; i < kAppends; ++i) {
            while ((rc = AppendNumber(db, 100000 + (i * 7919) % 5000)) == DbErrLockViolation) {
            }
            if (rc != DbOk) _exit(4);
        }
        _exit(0);
    }
    close(toParent[1]);
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    close(toParent[0]);

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause(0, 300);
    int caught = 0;
    bool exited = false;
    int status = 0;
    for (int round = 0; round < 20000 && caught < 8 && !exited; ++round) {
        usleep(useconds_t(pause(rng)));
        kill(pid, SIGSTOP);
        // Wait until it has really stopped.
        if (waitpid(pid, &status, WUNTRACED) == pid && !WIFSTOPPED(status)) {
            exited = true;
            break;
        }
        if (t.JournalHoldsAnOperation()) {
            ++caught;
            const Snapshot held({t.main, t.index, t.journal});
            CRecordDb another;
            EXPECT_EQ(t.Open(another), DbErrLockViolation);
            EXPECT_EQ(t.Open(another, true), DbErrLockViolation);
            EXPECT_EQ(mine.AppendBlank(), DbErrLockViolation);
            EXPECT_EQ(WriteNumber(mine, 3, 12345), DbErrLockViolation);
            std::string which;
            EXPECT_TRUE(held.Unchanged(&which)) << which << " changed while its writer was stopped";
        }
        kill(pid, SIGCONT);
    }
    if (!exited) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_GE(caught, 8) << "the writer was seldom stopped in the middle of an operation";
    const std::vector<int32_t> numbers = Numbers(mine);
    EXPECT_EQ(numbers.size(), size_t(20 + kAppends));
    EXPECT_EQ(t.IndexError(numbers), "");
    EXPECT_FALSE(t.JournalHoldsAnOperation());
}

// Whether a journal's writer still runs is told by the journal's lock alone:
// a journal that holds an unfinished operation is not played back while
// another process holds that lock, even when nothing else of the table is
// locked, and is played back as soon as the lock is gone.
TEST(IndexJournal, AJournalIsPlayedBackOnlyWhenNobodyHoldsItsLock) {
    Table t;
    std::vector<int32_t> before = FillTheRootLeaf(t);
    ASSERT_FALSE(HasFailure());
    // A process that has the table open all along.
    CRecordDb mine;
    ASSERT_EQ(t.Open(mine), DbOk);
    ASSERT_NO_FATAL_FAILURE(AppendCutShort(t, 3));
    ASSERT_TRUE(t.JournalHoldsAnOperation());
    ASSERT_NE(t.IndexError(before), "") << "the cut left the index whole: nothing to play back";
    const Snapshot left({t.main, t.index, t.journal});
    {
        testutil::Child holder([&](const std::function<void()>& ready) {
            CFile journal;
            if (!journal.Open(t.journal, CFile::modeReadWrite | CFile::shareDenyNone)) _exit(2);
            journal.LockRange(0, kWholeFileLockLength);
            ready();
        });
        ASSERT_TRUE(holder.ready());
        CRecordDb db;
        EXPECT_EQ(t.Open(db), DbErrLockViolation);
        EXPECT_EQ(t.Open(db, true), DbErrLockViolation);
        EXPECT_EQ(mine.AppendBlank(), DbErrLockViolation);
        EXPECT_EQ(WriteNumber(mine, 5, 1), DbErrLockViolation);
        std::string which;
        EXPECT_TRUE(left.Unchanged(&which)) << which;
        // Without its index the table opens: such an open leaves the journal.
        EXPECT_EQ(t.Open(db, true, false), DbOk);
        EXPECT_EQ(Numbers(db), before);
    }
    ASSERT_EQ(WriteNumber(mine, 5, 1), DbOk);
    before[5] = 1;
    EXPECT_FALSE(t.JournalHoldsAnOperation());
    EXPECT_EQ(Numbers(mine), before);
    EXPECT_EQ(t.IndexError(before), "");
}

// A journal left by a writer that did not finish: a read-only open with the
// index refuses the table with its own code and writes nothing; without the
// index it reads the records as they were; a writable open repairs it, and
// read-only opens work again.
TEST(IndexJournal, AReadOnlyOpenWithAJournalLeftBehind) {
    Table t;
    const std::vector<int32_t> before = FillTheRootLeaf(t);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(AppendCutShort(t, 2));
    ASSERT_TRUE(t.JournalHoldsAnOperation());
    const Snapshot left({t.main, t.index, t.journal});
    CRecordDb db;
    EXPECT_EQ(t.Open(db, true), DbErrNeedsRepair);
    EXPECT_STRNE(DbErrorText(DbErrNeedsRepair), "未知错误");
    std::string which;
    EXPECT_TRUE(left.Unchanged(&which)) << which;
    ASSERT_EQ(t.Open(db, true, false), DbOk);
    EXPECT_EQ(Numbers(db), before);
    db.Reset();
    EXPECT_TRUE(left.Unchanged(&which)) << which;

    ASSERT_EQ(t.Open(db), DbOk);
    EXPECT_FALSE(t.JournalHoldsAnOperation());
    EXPECT_EQ(Numbers(db), before);
    EXPECT_EQ(t.IndexError(before), "");
    db.Reset();
    ASSERT_EQ(t.Open(db, true), DbOk);
    EXPECT_EQ(Numbers(db), before);
}

// A damaged page that an operation meets part-way (-31) refuses the whole
// operation: the record is not appended, the field keeps its value and the
// index file is not written.
TEST(IndexJournal, ADamagedPageRefusesTheWholeOperation) {
    Table t;
    CRecordDb db;
    ASSERT_EQ(t.Open(db), DbOk);
    ASSERT_NO_FATAL_FAILURE(FillAscending(db, 100));
    const std::vector<int32_t> before = Numbers(db);
    // The leaf that holds the smallest keys gets a key count no page holds.
    const indexfx::RawIndex raw(t.index, 512);
    const IndexHeader h = raw.Header();
    int32_t first = 0;
    std::memcpy(&first, raw.Page(h.RootPage) + 4, 4);
    ASSERT_EQ(PageFlags(raw.Page(first)), 0);
    const int16_t bad = int16_t(t.desc.MaxKeys + 1);
    indexfx::PatchValue(t.index, int64_t(first) * 512 + 2, bad);
    const Snapshot damaged({t.main, t.index});

    // The blank record's key (0) and the new key (1) go into that leaf.
    EXPECT_EQ(db.AppendBlank(), DbErrNotIndex);
    EXPECT_EQ(WriteNumber(db, 99, 1), DbErrNotIndex);
    std::string which;
    EXPECT_TRUE(damaged.Unchanged(&which)) << which;
    EXPECT_EQ(Numbers(db), before);
}

// Only a table opened with an index has the side file, and every operation
// clears it in place: the file another process may hold open stays the same.
TEST(IndexJournal, OnlyATableWithAnIndexHasTheSideFileAndItStays) {
    Table t;
    struct stat st {};
    {
        CRecordDb db;
        ASSERT_EQ(t.Open(db, false, false), DbOk);
        ASSERT_NO_FATAL_FAILURE(FillAscending(db, 10));
        ASSERT_EQ(db.RemoveAll(), DbOk);
        ASSERT_NO_FATAL_FAILURE(FillAscending(db, 10));
        EXPECT_NE(stat(t.journal.c_str(), &st), 0) << "a table without indexes made a side file";
    }
    CRecordDb db;
    ASSERT_EQ(t.Open(db), DbOk);
    ASSERT_EQ(db.ResetIndex(0, 0), DbOk);
    ASSERT_EQ(stat(t.journal.c_str(), &st), 0);
    const ino_t inode = st.st_ino;
    ASSERT_NO_FATAL_FAILURE(FillAscending(db, 70));
    ASSERT_EQ(db.RemoveAll(), DbOk);
    ASSERT_NO_FATAL_FAILURE(FillAscending(db, 5));
    ASSERT_EQ(stat(t.journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_FALSE(t.JournalHoldsAnOperation());
    EXPECT_EQ(t.IndexError(Numbers(db)), "");
}

// Two tables whose main files differ only in their extension share the side
// file: what one left there is played back into its own files, whichever of
// them is opened next.
TEST(IndexJournal, TwoTablesOfOneNameShareTheSideFileSafely) {
    Table t;
    const std::string other = t.dir.file("t.dat");
    const std::string otherIndex = t.dir.file("m.KVX");
    const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"名称", FieldText, 8}};
    ASSERT_EQ(DbCreateFiles(other, 2, fields), DbOk);
    indexfx::WriteEmptyIndex(otherIndex, ByNumber());
    const std::vector<std::string> otherNames = {"m"};
    {
        CRecordDb db;
        ASSERT_EQ(db.Open(other.c_str(), nullptr, 0, 0, nullptr, &otherNames), DbOk);
        ASSERT_NO_FATAL_FAILURE(FillAscending(db, 5));
    }
    const std::vector<int32_t> before = FillTheRootLeaf(t);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(AppendCutShort(t, 3));
    ASSERT_TRUE(t.JournalHoldsAnOperation());
    const Snapshot untouched({other, otherIndex});
    CRecordDb db;
    ASSERT_EQ(db.Open(other.c_str(), nullptr, 0, 0, nullptr, &otherNames), DbOk);
    std::string which;
    EXPECT_TRUE(untouched.Unchanged(&which)) << which;
    EXPECT_FALSE(t.JournalHoldsAnOperation());
    db.Reset();
    ASSERT_EQ(t.Open(db), DbOk);
    EXPECT_EQ(Numbers(db), before);
    EXPECT_EQ(t.IndexError(before), "");
}

// Removing all records of a table with an index and a memo field empties
// the memo file too, after the record count is 0.
TEST(IndexJournal, RemovingAllEmptiesTheMemoFileOfAnIndexedTable) {
    testutil::ScratchDir dir;
    const std::string main = dir.file("m.KVB");
    const std::vector<DbFieldDescription> fields = {{"编号", FieldInt, 0}, {"数据", FieldByteSet, 0}};
    ASSERT_EQ(DbCreateFiles(main, 2, fields), DbOk);
    indexfx::WriteEmptyIndex(dir.file("n.KVX"), ByNumber());
    const std::vector<std::string> names = {"n"};
    CRecordDb db;
    ASSERT_EQ(db.Open(main.c_str(), nullptr, 0, 0, nullptr, &names), DbOk);
    for (int32_t r = 0; r < 5; ++r) {
        ASSERT_EQ(AppendNumber(db, r), DbOk);
        const std::vector<uint8_t> value = testutil::Pattern(1500, uint32_t(r));
        ASSERT_EQ(db.WriteField(1, value.data(), int32_t(value.size())), DbOk);
    }
    ASSERT_GT(testutil::ReadAll(dir.file("m.KVR")).size(), size_t(kMemoBlockSize));
    ASSERT_EQ(db.RemoveAll(), DbOk);
    EXPECT_EQ(testutil::ReadAll(dir.file("m.KVR")).size(), size_t(kMemoBlockSize));
    EXPECT_EQ(Numbers(db), std::vector<int32_t>{});
    ASSERT_EQ(AppendNumber(db, 7), DbOk);
    const std::vector<uint8_t> value = testutil::Pattern(700, 9);
    ASSERT_EQ(db.WriteField(1, value.data(), int32_t(value.size())), DbOk);
    DbBuffer got;
    ASSERT_EQ(db.ReadField(1, got), DbOk);
    EXPECT_EQ(got, value);
}

// In an enciphered table the journal keeps the main file's bytes as the
// file holds them, and tells a finished operation from an unfinished one by
// them: a writer cut short after any one of its disk writes is played back
// to the records of before or of after, with the index in step.
TEST(IndexJournal, AnEncipheredTableIsPlayedBackToo) {
    for (const OpCase& c : {AppendSplittingTheRoot(), KeyWriteCollapsingTheRootAndSplitting(), RemovingAll()}) {
        Table t;
        dbtest::Encipher(t.main, "密码12");
        t.password = "密码12";
        std::vector<int32_t> before, after;
        int64_t writes = 0;
        {
            CRecordDb db;
            ASSERT_EQ(t.Open(db), DbOk) << c.Name;
            ASSERT_NO_FATAL_FAILURE(c.Setup(db));
            before = Numbers(db);
        }
        const Snapshot start({t.main, t.index, t.journal});
        {
            CRecordDb db;
            ASSERT_EQ(t.Open(db), DbOk);
            WriteCut counting(-1, plat::DiskCut::drop);
            ASSERT_EQ(c.Run(db), DbOk) << c.Name;
            writes = plat::DiskWritesForTesting();
            after = Numbers(db);
        }
        for (int64_t k = 0; k <= writes; ++k) {
            const std::string when = std::string(c.Name) + ", cut after write " + std::to_string(k);
            start.Restore();
            {
                CRecordDb db;
                ASSERT_EQ(t.Open(db), DbOk) << when;
                WriteCut cut(k, plat::DiskCut::drop);
                c.Run(db);
            }
            CRecordDb db;
            ASSERT_EQ(t.Open(db), DbOk) << when;
            const std::vector<int32_t> now = Numbers(db);
            ASSERT_TRUE(now == before || now == after) << when;
            // Cut after the completing write: the operation is there.
            if (k + 1 >= writes) {
                EXPECT_EQ(now, after) << when;
            }
            ASSERT_EQ(t.IndexError(now), "") << when;
        }
    }
}

}  // namespace
