// Records and fields: counting, navigating, appending, encodings, removing,
// and two processes at work on one table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "db/db_file.h"
#include "platform/system.h"
#include "tests/db_fixture.h"

namespace {

using testutil::Child;
using testutil::ScratchDir;

// Shared ground for the record tests: a scratch directory, one table in it and the object that has
// it open. OpenTable must come first, because the other helpers work on db and the tests patch the
// file at path directly. C++ destroys members in reverse order, so db goes before the directory
// that holds its file.
class RecordsTest : public ::testing::Test {
protected:
    // Creates the table, opens it and appends the wanted number of blank records, which leaves
    // CurrentRecord on the last one. A failed ASSERT here leaves just this helper; the calling
    // test still goes on.
    void OpenTable(const std::vector<DbFieldDescription>& fields, int records = 0) {
        path = dir.file("t.KVB");
        dbtest::Create(path, fields);
        ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
        for (int i = 0; i < records; ++i) ASSERT_EQ(db.AppendBlank(), 0);
    }
    // Starts from -1, which is no possible count, so a call that left n untouched would show up in
    // the result.
    int32_t Count() {
        int32_t n = -1;
        EXPECT_EQ(db.GetRecordCount(n), 0);
        return n;
    }
    // Hands back the result code unchecked, since several tests expect a refusal; n is the number
    // of bytes passed in, not the width of the field.
    int32_t Write(int32_t field, const void* bytes, int32_t n) {
        return db.WriteField(field, static_cast<const uint8_t*>(bytes), n);
    }
    // Builds the string from a range, so NUL bytes inside or at the end of the value survive and
    // can be compared.
    std::string ReadRaw(int32_t field) {
        DbBuffer b;
        EXPECT_EQ(db.ReadField(field, b), 0);
        return std::string(b.begin(), b.end());
    }
    ScratchDir dir;
    std::string path;
    CRecordDb db;
};

TEST_F(RecordsTest, Navigation) {
    OpenTable({{"v", 3, 0}});
    // With no records, both directions fail, each with its own code, yet GoLast succeeds and
    // leaves the position at 0.
    EXPECT_EQ(db.Skip(1), -26);
    EXPECT_EQ(db.Skip(-1), -25);
    EXPECT_EQ(db.GoLast(), 0);
    EXPECT_EQ(db.CurrentRecord, 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(db.AppendBlank(), 0);
    // One move: start at record from, skip n, then expect the result code and the position to.
    struct Step {
        int32_t from;
        int32_t n;
        int32_t code;
        int32_t to;
    };
    // With five records the valid positions run from 0 to 4, plus one resting place on either
    // side. Skipping 10 from record 3 succeeds and stops at 5; a further step from there gives -26
    // and stays. Likewise -100 from 5 stops at -1, and a further step back gives -25.
    const Step steps[] = {
        {3, 10, 0, 5}, {5, 1, -26, 5}, {5, -100, 0, -1}, {-1, -1, -25, -1},
        {-1, 1, 0, 0}, {2, 0, 0, 2},   {4, -2, 0, 2},
    };
    for (const auto& s : steps) {
        db.CurrentRecord = s.from;
        EXPECT_EQ(db.Skip(s.n), s.code) << s.from << " " << s.n;
        EXPECT_EQ(db.CurrentRecord, s.to) << s.from << " " << s.n;
    }
    EXPECT_EQ(db.GoLast(), 0);
    EXPECT_EQ(db.CurrentRecord, 4);
    // On an object that was never opened, a skip of 0 still succeeds, while a real move gives -27.
    // The failed count also sets n to 0 instead of leaving the 5.
    CRecordDb closed;
    EXPECT_EQ(closed.Skip(0), 0);
    EXPECT_EQ(closed.Skip(1), -27);
    int32_t n = 5;
    EXPECT_EQ(closed.GetRecordCount(n), -27);
    EXPECT_EQ(n, 0);
}

TEST_F(RecordsTest, AppendIdsAndRemoveAll) {
    OpenTable({{"v", 3, 0}});
    dbtest::WriteInt32At(path, 20, 17);  // NextRecordId, changed behind the database's back
    // The three appends take ids 17, 18 and 19, so the header ends with count 3 at offset 16 and
    // next id 20 at offset 20. A record here is 8 bytes, a 4-byte id and then the 4-byte value,
    // which gives the 8 * 2 for record 2.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(db.AppendBlank(), 0);
    EXPECT_EQ(db.CurrentRecord, 2);
    EXPECT_EQ(dbtest::ReadInt32At(path, 16), 3);
    EXPECT_EQ(dbtest::ReadInt32At(path, 20), 20);
    EXPECT_EQ(dbtest::ReadInt32At(path, db.DataStart + 8 * 2), 19) << "id of record 2";
    // A next-record id below 1 in the file counts as 1.
    dbtest::WriteInt32At(path, 20, -5);
    ASSERT_EQ(db.AppendBlank(), 0);
    EXPECT_EQ(dbtest::ReadInt32At(path, db.DataStart + 8 * 3), 1);
    EXPECT_EQ(dbtest::ReadInt32At(path, 20), 2);
    // The append moved the position to record 3, so this write lands there, 4 bytes in, just
    // behind the id.
    int32_t v = 77;
    ASSERT_EQ(Write(0, &v, 4), 0);
    EXPECT_EQ(dbtest::ReadInt32At(path, db.DataStart + 8 * 3 + 4), 77);

    // Removing all records cuts the file back to DataStart and sets the count to 0 but keeps the
    // next id, so the first new record gets 11 and no id from before the removal comes back.
    dbtest::WriteInt32At(path, 20, 11);
    ASSERT_EQ(db.RemoveAll(), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(db.CurrentRecord, 0);
    EXPECT_EQ(testutil::ReadAll(path).size(), db.DataStart);
    EXPECT_EQ(dbtest::ReadInt32At(path, 20), 11) << "ids are never lowered";
    ASSERT_EQ(db.AppendBlank(), 0);
    EXPECT_EQ(dbtest::ReadInt32At(path, db.DataStart), 11);
    // No lock may be left behind by the appends, the write or the removal.
    EXPECT_TRUE(db.LockEntries.empty());
}

// The last record id that the header can count on from is 2147483646: its
// record gets that id and the next id 2147483647 is stored.  An append that
// would need an id beyond is refused and leaves the table as it was.
TEST_F(RecordsTest, AppendRefusedWhenRecordIdsRunOut) {
    OpenTable({{"v", 3, 0}}, 2);
    dbtest::WriteInt32At(path, 20, 2147483646);
    ASSERT_EQ(db.AppendBlank(), 0);
    EXPECT_EQ(dbtest::ReadInt32At(path, db.DataStart + 8 * 2), 2147483646) << "id of record 2";
    EXPECT_EQ(dbtest::ReadInt32At(path, 20), 2147483647);
    // Moves off the last record, so that a refused append that still changed the position would be
    // noticed.
    db.CurrentRecord = 1;
    const std::string before = testutil::ReadAll(path);
    EXPECT_EQ(db.AppendBlank(), DbErrWriteRecord);
    EXPECT_EQ(testutil::ReadAll(path), before) << "nothing written";
    EXPECT_EQ(db.CurrentRecord, 1);
    EXPECT_TRUE(db.LockEntries.empty());
    EXPECT_EQ(Count(), 3);
    // Opening afresh shows that the refusal follows from the id stored in the file, not from
    // something the object remembered, and that such a table still opens and counts normally.
    db.Reset();
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(db.AppendBlank(), DbErrWriteRecord);
    EXPECT_EQ(testutil::ReadAll(path), before);
}

TEST_F(RecordsTest, AfterLastPosition) {
    OpenTable({{"v", 3, 0}}, 2);
    // Two records occupy positions 0 and 1, so 2 is just past the end. Reading there gives -10 but
    // writing gives -60; before the first record both give -60.
    db.CurrentRecord = 2;
    DbBuffer b;
    EXPECT_EQ(db.ReadField(0, b), -10);
    int32_t v = 1;
    EXPECT_EQ(Write(0, &v, 4), -60);
    db.CurrentRecord = -1;
    EXPECT_EQ(db.ReadField(0, b), -60);
    EXPECT_EQ(Write(0, &v, 4), -60);
    db.CurrentRecord = 0;
    EXPECT_EQ(db.ReadField(1, b), -61);
    EXPECT_EQ(db.ReadField(-1, b), -61);
    EXPECT_EQ(Write(1, &v, 4), -61);
    EXPECT_TRUE(db.LockEntries.empty());
    // A record cut short behind the database's back reads short.
    testutil::WriteAll(path, testutil::ReadAll(path).substr(0, db.DataStart + 8 + 6));
    // Record 1 has 6 of its 8 bytes left: the whole id and half of the 4-byte value.
    db.CurrentRecord = 1;
    EXPECT_EQ(db.ReadField(0, b), -46);
}

TEST_F(RecordsTest, TextEncodings) {
    OpenTable({{"six", 10, 6}, {"three", 10, 3}, {"one", 10, 1}}, 1);
    struct Case {
        int32_t field;
        std::string given;  // with its NUL, as the commands pass texts
        std::string stored;
        std::string read;  // with its NUL
    };
    // Lengths are spelt out because a string built from a bare literal would end at its first NUL.
    // Short texts are padded with zeros to the field's width and long ones are cut. A text that
    // fills the field is stored without a NUL, and reading adds one: "abcdefgh" in six bytes is
    // stored as "abcdef" and read back as seven bytes.
    const Case cases[] = {
        {0, std::string("abc\0", 4), std::string("abc\0\0\0", 6), std::string("abc\0", 4)},
        {0, std::string("abcde\0", 6), std::string("abcde\0", 6), std::string("abcde\0", 6)},
        {0, std::string("abcdefgh\0", 9), "abcdef", std::string("abcdef\0", 7)},
        {1, std::string("abc\0", 4), "abc", std::string("abc\0", 4)},
        {2, std::string("xyz\0", 4), "x", std::string("x\0", 2)},
        {2, std::string("\0", 1), std::string("\0", 1), std::string("\0", 1)},
        // The cut may split a double-byte character.
        {1, std::string("加油\0", 5), "\xbc\xd3\xd3", std::string("\xbc\xd3\xd3\0", 4)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Write(c.field, c.given.data(), int32_t(c.given.size())), 0);
        const std::string all = testutil::ReadAll(path);
        // Offset counts from the start of the record, id included, so adding it to DataStart gives
        // the field's place in record 0.
        EXPECT_EQ(all.substr(db.DataStart + size_t(db.Fields[size_t(c.field)].Offset), c.stored.size()), c.stored);
        EXPECT_EQ(ReadRaw(c.field), c.read);
    }
    // The leading 4 is the record id; the rest are the three field widths.
    EXPECT_EQ(db.Header.RecordLength, 4 + 6 + 3 + 1);
}

TEST_F(RecordsTest, BoolDateTimeAndNumbers) {
    OpenTable({{"b", 7, 0}, {"d", 8, 0}, {"i", 3, 0}, {"x", 6, 0}}, 1);
    const int32_t two = 2;
    // A field of type 7 has three sizes: 4 bytes are passed in, one byte is stored and a 16-bit
    // value is read. Here 2 is stored as 1 and comes back as -1.
    ASSERT_EQ(Write(0, &two, 4), 0);
    EXPECT_EQ(testutil::ReadAll(path)[db.DataStart + 4], 1);
    int16_t v;
    std::string raw = ReadRaw(0);
    ASSERT_EQ(raw.size(), 2u);
    std::memcpy(&v, raw.data(), 2);
    EXPECT_EQ(v, -1);
    const int32_t high = 0x10000;  // only the low 16 bits count
    ASSERT_EQ(Write(0, &high, 4), 0);
    raw = ReadRaw(0);
    std::memcpy(&v, raw.data(), 2);
    EXPECT_EQ(v, 0);
    // A stored byte other than 1 must also read as -1, so the reader has to test for nonzero
    // rather than convert the byte.
    const char five = 5;
    dbtest::WriteBytesAt(path, db.DataStart + 4, &five, 1);
    raw = ReadRaw(0);
    std::memcpy(&v, raw.data(), 2);
    EXPECT_EQ(v, -1);

    // Pairs of value written and value read. Dates beyond either limit are pulled to that limit,
    // one in range keeps its fraction, and a NaN ends at the lower limit. NaN compares unequal to
    // everything, so a plain range check would let it through.
    const double dates[][2] = {{3000000.0, 2958465.0}, {-700000.0, -657434.0}, {45000.25, 45000.25},
                               {std::nan(""), -657434.0}};
    for (const auto& d : dates) {
        ASSERT_EQ(Write(1, &d[0], 8), 0);
        raw = ReadRaw(1);
        double got;
        std::memcpy(&got, raw.data(), 8);
        EXPECT_EQ(got, d[1]);
    }
    const double x = 12.5;
    ASSERT_EQ(Write(3, &x, 8), 0);
    EXPECT_EQ(ReadRaw(3), std::string(reinterpret_cast<const char*>(&x), 8));
    EXPECT_EQ(ReadRaw(2), std::string(4, '\0')) << "an all-zero field reads as 0";
}

TEST_F(RecordsTest, FieldLookup) {
    OpenTable({{"Amount", 6, 0}, {"日期", 10, 14}});
    EXPECT_EQ(db.FieldIndex("AMOUNT"), 0);
    EXPECT_EQ(db.FieldIndex("amount"), 0);
    EXPECT_EQ(db.FieldIndex("日期"), 1);
    EXPECT_EQ(db.FieldIndex("none"), -1);
    // Starts at 7 to show that a failed lookup overwrites the index with -1 as well as returning
    // null.
    int32_t i = 7;
    EXPECT_EQ(db.FieldNamed("none", &i), nullptr);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(db.FieldAt(1), &db.Fields[1]);
    EXPECT_EQ(db.FieldAt(2), nullptr);
    EXPECT_EQ(db.FieldAt(-1), nullptr);
    EXPECT_EQ(db.IsFieldIndexed(0), 0);
}

TEST_F(RecordsTest, RecordCountWaitsForTheHeaderLock) {
    OpenTable({{"v", 3, 0}}, 4);
    // A second process holds the byte at offset 16, where the record count begins. It leaves
    // through _exit on failure, so it does not run the exit handlers inherited from the test
    // program.
    Child child([&](const std::function<void()>& ready) {
        CRecordDb other;
        if (other.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != 0) _exit(2);
        if (other.LockByte(16, 1) != 0) _exit(3);
        ready();
    });
    ASSERT_TRUE(child.ready());
    // With a wait time of 0 the append fails at once. GetRecordCount must wait all the same, by
    // changing this shared setting for its own lock and restoring it afterwards.
    LockWaitTime = 0;
    // Appending does not wait.
    EXPECT_EQ(db.AppendBlank(), -13);
    // The release needs its own thread, since this one is blocked inside GetRecordCount until the
    // child lets go.
    std::thread releaser([&] {
        plat::Sleep(300);
        child.release();
    });
    const uint32_t t0 = plat::GetTickCount();
    int32_t n = -1;
    EXPECT_EQ(db.GetRecordCount(n), 0);
    const uint32_t waited = plat::GetTickCount() - t0;
    releaser.join();
    EXPECT_EQ(n, 4);
    // The thread may begin its 300 ms sleep before t0 is taken, so the lower bound leaves some
    // slack. Unsigned subtraction keeps the difference right even if the tick counter wraps.
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 1500u);
    EXPECT_EQ(LockWaitTime, 0) << "put back after the lock";
}

TEST_F(RecordsTest, RecordCountGivesUpAfterTwoSeconds) {
    OpenTable({{"v", 3, 0}}, 1);
    Child child([&](const std::function<void()>& ready) {
        CRecordDb other;
        if (other.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr) != 0) _exit(2);
        if (other.LockByte(16, 1) != 0) _exit(3);
        ready();
    });
    ASSERT_TRUE(child.ready());
    // A value other than 0, so the check at the end can tell restoring the setting from merely
    // clearing it. The child is not released during the call, so the wait must run its full two
    // seconds.
    LockWaitTime = -1;
    const uint32_t t0 = plat::GetTickCount();
    int32_t n = -1;
    EXPECT_EQ(db.GetRecordCount(n), -13);
    const uint32_t waited = plat::GetTickCount() - t0;
    EXPECT_EQ(n, 0);
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, 2600u);
    EXPECT_EQ(LockWaitTime, -1);
    LockWaitTime = 0;
}

TEST(TwoProcesses, AppendsAddUpWithDistinctIds) {
    ScratchDir dir;
    const std::string path = dir.file("t.KVB");
    dbtest::Create(path, {{"who", 3, 0}});
    constexpr int kEach = 300;
    // Run by both processes. The result names the step that failed, 1 for open, 2 for append and 3
    // for write, and serves as the child's exit code.
    auto work = [&](int32_t who) {
        // Conflicts with the other process fail at once (an open holds the
        // whole file while it checks it); try again as an application would.
        LockWaitTime = 0;
        CRecordDb db;
        int32_t opened;
        while ((opened = db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr)) == DbErrLockViolation) {
        }
        if (opened != 0) return 1;
        for (int i = 0; i < kEach; ++i) {
            int32_t rc;
            while ((rc = db.AppendBlank()) == DbErrLockViolation) plat::Sleep(0);
            if (rc != 0) return 2;
            // The append left this object's position on its own new record, so the value goes
            // there even if the other process has appended since. Giving up on a conflict would
            // leave the record blank and the counts below short.
            while ((rc = db.WriteField(0, reinterpret_cast<const uint8_t*>(&who), 4)) == DbErrLockViolation) {
            }
            if (rc != 0) return 3;
        }
        return 0;
    };
    // Forks before any table is open, so each process opens the file for itself and shares no
    // database object with the other.
    pid_t pid = fork();
    if (pid == 0) _exit(work(2));
    const int mine = work(1);
    int status = 0;
    // The child must have finished before the file is examined, or its last records could be
    // missing.
    waitpid(pid, &status, 0);
    ASSERT_EQ(mine, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    CRecordDb db;
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 1, 0, nullptr, nullptr), 0);
    int32_t n = 0;
    ASSERT_EQ(db.GetRecordCount(n), 0);
    EXPECT_EQ(n, 2 * kEach);
    const std::string all = testutil::ReadAll(path);
    EXPECT_EQ(all.size(), db.DataStart + size_t(n) * 8);
    std::set<int32_t> ids;
    int counts[3] = {};
    for (int32_t r = 0; r < n; ++r) {
        int32_t id, who;
        std::memcpy(&id, all.data() + db.DataStart + size_t(r) * 8, 4);
        std::memcpy(&who, all.data() + db.DataStart + size_t(r) * 8 + 4, 4);
        ids.insert(id);
        if (who == 1 || who == 2) ++counts[who];
    }
    // Distinct ids as many as records, with lowest 1 and highest n, can only be 1 to 600 without a
    // gap. Two appends that read the same header would show here as a repeated id.
    EXPECT_EQ(ids.size(), size_t(n));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), n);
    EXPECT_EQ(counts[1], kEach);
    EXPECT_EQ(counts[2], kEach);
}

}  // namespace

namespace {

TEST(MemoFields, ThroughTheCommands) {
    testutil::ScratchDir dir;
    const std::string path = dir.file("m");
    dbtest::Create(path, {{"note", 12, 0}, {"blob", 11, 0}, {"n", 3, 0}});
    ASSERT_TRUE(DbOpen({path, "m"}));
    const std::string longText(1234, 'x');
    const std::string blob("a\0b\0c", 5);
    // Record 1 gets the long text and its neighbours a short one, so later checks can tell whether
    // rewriting it disturbs another record.
    for (int r = 0; r < 3; ++r) {
        ASSERT_TRUE(DbAppendBlank());
        EXPECT_EQ(DbReadField("note").Bytes, "") << "a new record holds the empty value";
        EXPECT_EQ(DbReadField("blob").Bytes, "");
        ASSERT_TRUE(DbWriteField("note", r == 1 ? longText : "短文"));
        ASSERT_TRUE(DbWriteField("blob", DbValue::OfBytes(blob)));
    }
    DbFirst();
    ASSERT_TRUE(DbSkip());
    EXPECT_EQ(DbReadField("note").Bytes, longText);
    EXPECT_EQ(DbReadField("blob").Bytes, blob);
    // Replaces 1234 characters with 11; the read must follow the new length and show nothing of
    // the old tail.
    ASSERT_TRUE(DbWriteField("note", "shorter now"));
    EXPECT_EQ(DbReadField("note").Bytes, "shorter now");
    ASSERT_TRUE(DbSkip());
    EXPECT_EQ(DbReadField("note").Bytes, "短文");
    EXPECT_FALSE(DbWriteField("blob", "text into a byte string"));
    EXPECT_EQ(DbLastError(), -72);
    ASSERT_TRUE(DbRemoveAll());
    // Removing all records must shrink the memo file too, not just the table; the append and write
    // that follow show that it is still usable.
    EXPECT_EQ(testutil::ReadAll(path + ".KVR").size(), 512u);
    EXPECT_EQ(dbtest::ReadInt32At(path + ".KVR", 16), 1);
    ASSERT_TRUE(DbAppendBlank());
    ASSERT_TRUE(DbWriteField("note", "again"));
    EXPECT_EQ(DbReadField("note").Bytes, "again");
    DbManager().CloseAll();
}

}  // namespace
