// A table's new copy beside it and its replacement in one step: the copy's
// layout and record ids, what the copy refuses, the rename and its flushes
// cut or failing, and whether another open holds the file.
#include <gtest/gtest.h>

#include "db/table_replace.h"
#include "tests/db_fixture.h"
#include "tests/index_fixture.h"

namespace {

using dbtest::Create;
using dbtest::Fields;
using dbtest::ReadInt32At;
using testutil::Child;
using testutil::ReadAll;

class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override { LockWaitTime = 0; }
    void TearDown() override {
        plat::CutDiskWritesAfterForTesting(-1);
        DbManager().CloseAll();
        LockWaitTime = 2000;
    }

    // A table of two fields holding `records` records, open as "t".
    CRecordDb& OpenTable(int records) {
        Create(path, Fields({{"名称", 10, 12}, {"金额", 6, 0}}));
        EXPECT_TRUE(DbOpen({path, "t"}));
        for (int i = 0; i < records; ++i) {
            EXPECT_TRUE(DbAppendBlank());
            EXPECT_TRUE(DbWriteField(1, "第" + std::to_string(i)));
            EXPECT_TRUE(DbWriteField(2, 1.5 * i));
        }
        return *DbManager().Current();
    }

    testutil::ScratchDir dir;
    const std::string path = dir.file("cars.dat");
    const std::string copy = DbReplacementPath(path);
};

// The copy is the table with no records: header and descriptors byte for
// byte, but the record count; its records take the ids that follow the
// table's, as after removing every record.
TEST_F(ReplaceTest, CopyHasTheLayoutAndTheNextRecordId) {
    CRecordDb& db = OpenTable(3);
    ASSERT_EQ(ReadInt32At(path, 20), 4);
    ASSERT_EQ(DbCreateReplacement(db), DbOk);
    const std::string before = ReadAll(path);
    std::string expected = before.substr(0, db.DataStart);
    std::memset(expected.data() + 16, 0, 4);
    EXPECT_TRUE(ReadAll(copy) == expected);
    EXPECT_EQ(copy, path + ".new");

    ASSERT_TRUE(DbOpen({copy, "c", DbValue(), 4}));
    EXPECT_EQ(DbRecordCount(), 0);
    EXPECT_EQ(DbFieldCount(), 2);
    EXPECT_EQ(DbFieldName(2), "金额");
    ASSERT_TRUE(DbAppendBlank());
    DbClose("c");
    int32_t id = 0;
    std::memcpy(&id, ReadAll(copy).data() + db.DataStart, 4);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(ReadInt32At(copy, 20), 5);
    EXPECT_TRUE(ReadAll(path) == before) << "the table itself is only read";

    // A copy left by an earlier try is replaced.
    ASSERT_EQ(DbCreateReplacement(db), DbOk);
    EXPECT_TRUE(ReadAll(copy) == expected);
}

TEST_F(ReplaceTest, CopyOfAnEncipheredTableOpensWithItsPassword) {
    Create(path, Fields({{"名称", 10, 12}}));
    dbtest::Encipher(path, "pw");
    ASSERT_TRUE(DbOpen({path, "t", DbValue(), DbValue(), DbValue(), "pw"}));
    ASSERT_EQ(DbCreateReplacement(*DbManager().Current()), DbOk);
    EXPECT_EQ(ReadAll(copy), ReadAll(path));
    EXPECT_FALSE(DbOpen({copy, "c"}));
    EXPECT_EQ(DbLastError(), DbErrPassword);
    EXPECT_TRUE(DbOpen({copy, "c", DbValue(), DbValue(), DbValue(), "pw"}));
}

// What one rename of the main file cannot carry is refused, with nothing
// made.
TEST_F(ReplaceTest, CopyRefusesMemoFieldsIndexesAndAClosedDatabase) {
    CRecordDb closed;
    EXPECT_EQ(DbCreateReplacement(closed), DbErrNotOpen);

    Create(path, Fields({{"名称", 10, 12}, {"备注", 12, 0}}));
    ASSERT_TRUE(DbOpen({path, "memo"}));
    EXPECT_EQ(DbCreateReplacement(*DbManager().Current()), DbErrMemoCreate);
    DbClose("memo");

    const std::string other = dir.file("keyed.dat");
    Create(other, Fields({{"编号", 3, 0}}));
    indexfx::IndexSettings key;
    key.Fields = {{"编号", FieldInt}};
    indexfx::WriteEmptyIndex(dir.file("keyed.KVX"), key);
    ASSERT_TRUE(DbOpen({other, "keyed", DbValue(), DbValue(), DbValue(), DbValue(), "keyed"}));
    EXPECT_EQ(DbCreateReplacement(*DbManager().Current()), DbErrIndexCreate);
    EXPECT_FALSE(plat::FileExists(copy));
    EXPECT_FALSE(plat::FileExists(DbReplacementPath(other)));
}

// A copy that another process holds open (its own save of the table) is
// not taken over.
TEST_F(ReplaceTest, CopyHeldByAnotherProcessIsRefused) {
    CRecordDb& db = OpenTable(1);
    ASSERT_EQ(DbCreateReplacement(db), DbOk);
    Child holder([&](const std::function<void()>& ready) {
        CFile f;
        if (!f.Open(copy, CFile::modeReadWrite | CFile::shareExclusive)) _exit(2);
        ready();
    });
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(DbCreateReplacement(db), DbErrSharingViolation);
    EXPECT_EQ(DbPutReplacementInPlace(path), DbErrSharingViolation);
    holder.release();
    EXPECT_EQ(holder.exitCode(), 0);
}

// The copy is flushed, renamed over the table and the folder flushed: the
// three disk writes of the replacement.  Cut or failing at each, the table's
// name holds the old file or the copy, whole.
TEST_F(ReplaceTest, PutInPlaceFlushesRenamesAndFlushesTheFolder) {
    CRecordDb& db = OpenTable(2);
    const std::string old = ReadAll(path);
    struct Case {
        int64_t cut;
        plat::DiskCut kind;
        int32_t code;   // what a process that goes on is told
        bool renamed;   // the copy is in the table's place
    };
    const Case cases[] = {
        {0, plat::DiskCut::fail, DbErrDiskFull, false},      // the copy's flush
        {1, plat::DiskCut::fail, DbErrAccessDenied, false},  // the rename
        {2, plat::DiskCut::fail, DbErrHardIO, true},         // the folder's flush
        {0, plat::DiskCut::drop, DbOk, false},               // killed before the flush
        {1, plat::DiskCut::drop, DbOk, false},               // killed before the rename
        {2, plat::DiskCut::drop, DbOk, true},                // killed before the folder's flush
        {3, plat::DiskCut::fail, DbOk, true},                // nothing cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cut after " + std::to_string(c.cut) + (c.kind == plat::DiskCut::drop ? ", dropped" : ""));
        testutil::WriteAll(path, old);
        ASSERT_EQ(DbCreateReplacement(db), DbOk);
        const std::string made = ReadAll(copy);
        plat::CutDiskWritesAfterForTesting(c.cut, c.kind);
        bool renamed = !c.renamed;
        const int32_t code = DbPutReplacementInPlace(path, &renamed);
        plat::CutDiskWritesAfterForTesting(-1);
        if (c.kind != plat::DiskCut::drop) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(renamed, c.renamed);
        }
        EXPECT_TRUE(ReadAll(path) == (c.renamed ? made : old));
        EXPECT_EQ(plat::FileExists(copy), !c.renamed);
    }
    // The open database still reads the file it opened.
    DbSelect("t");
    EXPECT_EQ(DbRecordCount(), 2);
    plat::DeleteFile(copy);
    EXPECT_EQ(DbPutReplacementInPlace(path), DbErrFileNotFound) << "no copy";
}

// Another open of the table's file, in this process or another: the test
// that deleting a file makes, leaving out the database's own open.
TEST_F(ReplaceTest, OpenElsewhereSeesEveryOtherOpen) {
    CRecordDb& db = OpenTable(0);
    EXPECT_FALSE(DbOpenElsewhere(db));
    EXPECT_TRUE(plat::FileInUse(path)) << "the database's own open counts for a file test";
    {
        CFile reader;
        ASSERT_TRUE(reader.Open(path, CFile::modeRead | CFile::shareDenyNone));
        EXPECT_TRUE(DbOpenElsewhere(db));
        EXPECT_TRUE(reader.OpenElsewhere());
    }
    EXPECT_FALSE(DbOpenElsewhere(db));
    Child other([&](const std::function<void()>& ready) {
        CFile f;
        if (!f.Open(path, CFile::modeReadWrite | CFile::shareDenyNone)) _exit(2);
        ready();
    });
    ASSERT_TRUE(other.ready());
    EXPECT_TRUE(DbOpenElsewhere(db));
    other.release();
    EXPECT_FALSE(DbOpenElsewhere(db));
    DbClose("t");
    EXPECT_FALSE(plat::FileInUse(path));
    EXPECT_FALSE(plat::FileInUse(dir.file("missing.dat")));
    CRecordDb closed;
    EXPECT_FALSE(DbOpenElsewhere(closed));
}

}  // namespace
