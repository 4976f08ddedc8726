// The open-database list and the database commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "db/db_manager.h"
#include "tests/db_fixture.h"

namespace {

using dbtest::CatchFatal;
using dbtest::FatalError;

// Table returns the path as given, without the extension KVB that the created file gets, so a test
// that needs the real file name adds it.
class CommandsTest : public dbtest::ManagerTest {
protected:
    std::string Table(const std::string& name, const std::vector<DbFieldDescription>& fields = {{"v", 6, 0}}) {
        const std::string path = dir.file(name);
        dbtest::Create(path, fields);
        return path;
    }
    static std::string CurrentAlias() {
        CRecordDb* db = DbManager().Current();
        return db ? db->Alias : "<none>";
    }
};

std::vector<字段信息> Layout(std::initializer_list<std::tuple<const char*, int32_t, int32_t>> list) {
    std::vector<字段信息> out;
    for (auto [name, type, length] : list) {
        字段信息 f;
        // A null name stands for an element without one, which DbCreate takes as the end of the
        // list. The text stays empty then, as a std::string must not be built from a null pointer.
        f.HasName = name != nullptr;
        f.Name = name ? name : "";
        f.Type = type;
        f.Length = length;
        out.push_back(f);
    }
    return out;
}

TEST_F(CommandsTest, CurrentDatabaseFollowsOpenSelectClose) {
    const std::string a = Table("a"), b = Table("b");
    ASSERT_TRUE(DbOpen({a, "x"}));
    ASSERT_TRUE(DbOpen({b, "y"}));
    EXPECT_EQ(CurrentAlias(), "y");
    EXPECT_TRUE(DbSelect("x"));
    EXPECT_EQ(CurrentAlias(), "x");
    DbClose("y");
    EXPECT_EQ(CurrentAlias(), "x");
    EXPECT_EQ(DbLastError(), 0);
    DbClose();
    EXPECT_EQ(CurrentAlias(), "<none>");

    ASSERT_TRUE(DbOpen({a, "x"}));
    ASSERT_TRUE(DbOpen({b, "y"}));
    // Closing x, at index 0, moves y from index 1 to 0, so the stored index must move down too or
    // it would point past the end of the list.
    DbClose("x");
    EXPECT_EQ(CurrentAlias(), "y");
    EXPECT_EQ(DbManager().CurrentDb, 0);
    DbClose(std::string());
    EXPECT_EQ(CurrentAlias(), "<none>");
    EXPECT_EQ(DbRecordCount(), 0);
    EXPECT_EQ(DbLastError(), -67);
    // Closing an unknown name is no error, and it also clears the -67 left by DbRecordCount.
    DbClose("nothing");
    EXPECT_EQ(DbLastError(), 0);
}

TEST_F(CommandsTest, ClosingBeforeOrAfterTheCurrentOne) {
    const std::string a = Table("a"), b = Table("b"), c = Table("c");
    ASSERT_TRUE(DbOpen({a, "a"}));
    ASSERT_TRUE(DbOpen({b, "b"}));
    ASSERT_TRUE(DbOpen({c, "c"}));
    ASSERT_TRUE(DbSelect("b"));
    // b sits in the middle: closing c behind it leaves its index at 1, closing a in front of it
    // shifts it to 0.
    DbClose("c");
    EXPECT_EQ(CurrentAlias(), "b");
    DbClose("a");
    EXPECT_EQ(CurrentAlias(), "b");
    DbClose("b");
    EXPECT_EQ(CurrentAlias(), "<none>") << "not even the one opened before";
}

TEST_F(CommandsTest, NameLookupOrder) {
    const std::string t = Table("t"), other = Table("other");
    ASSERT_TRUE(DbOpen({other, "t"}));  // alias t, base name other
    ASSERT_TRUE(DbOpen({t, "z"}));      // base name t
    // t is the alias of the first database and the base name of the second; the alias wins even
    // though the second was opened later.
    ASSERT_TRUE(DbSelect("t"));
    EXPECT_EQ(CurrentAlias(), "t") << "aliases beat base names";
    ASSERT_TRUE(DbSelect("Z"));
    EXPECT_EQ(CurrentAlias(), "z");
    ASSERT_TRUE(DbSelect(t + ".KVB"));
    EXPECT_EQ(CurrentAlias(), "z") << "full paths are tried last";
    EXPECT_FALSE(DbSelect("nope"));
    EXPECT_EQ(DbLastError(), -66);
    EXPECT_FALSE(DbSelect(""));
    EXPECT_EQ(CurrentAlias(), "z");
    DbManager().CloseAll();
    const std::string u = Table("u");
    ASSERT_TRUE(DbOpen({u, "same"}));
    ASSERT_TRUE(DbOpen({t, "same"}));
    // Two databases may share an alias. The lookup ignores letter case and finds the one opened
    // last, whose base name is t.
    ASSERT_TRUE(DbSelect("SAME"));
    EXPECT_EQ(DbManager().Current()->BaseName, "t") << "the newest wins";
}

TEST_F(CommandsTest, OpenArguments) {
    const std::string a = Table("a");
    EXPECT_FALSE(DbOpen({""}));
    EXPECT_EQ(DbLastError(), -3);
    ASSERT_TRUE(DbOpen({a}));  // the extension KVB is added
    EXPECT_EQ(DbManager().Current()->LockDepth, 0) << "share mode left out: deny none";
    // The same file again, in other letter case, under another alias.
    std::string upper = a;
    upper.replace(upper.size() - 1, 1, "A");
    // -38 marks a file that is already in the list, and the comparison of paths ignores letter
    // case.
    EXPECT_FALSE(DbOpen({upper, "other"}));
    EXPECT_EQ(DbLastError(), -38);
    EXPECT_EQ(DbManager().Databases.size(), 1u);
    DbManager().CloseAll();
    // Modes 1 and 3 leave LockDepth at 0; 2, 4 and the out-of-range 0 and 5 set it to 1. The
    // numbers differ from the share argument of CRecordDb::Open, where 0 gives depth 0 and 1 gives
    // depth 1.
    const std::pair<int32_t, int32_t> modes[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}, {0, 1}, {5, 1}};
    for (auto [mode, depth] : modes) {
        ASSERT_TRUE(DbOpen({a, "m", DbValue::OfBool(false), mode}));
        EXPECT_EQ(DbManager().Current()->LockDepth, depth) << mode;
        // The file has to leave the list before the next round, which would otherwise fail with
        // -38.
        DbClose();
    }
    // Index names: empty texts and empty array elements are skipped.
    std::vector<DbValue> args = {a, "i", DbValue(), DbValue(), DbValue(), DbValue(), ""};
    // Names in an array count like separate arguments. The two empty ones are passed over, so x1
    // is the first to be opened and its failure ends the command.
    args.push_back(DbValue::ArrayOf(DbKindText, {DbValue("x1"), DbValue(""), DbValue("x2")}));
    EXPECT_FALSE(DbOpen(args));
    EXPECT_EQ(DbLastError(), -30) << "x1.KVX does not exist";
}

TEST_F(CommandsTest, CreateThroughTheCommand) {
    const std::string path = dir.file("c.dat");
    EXPECT_TRUE(DbCreate(path, Layout({{"日期", 10, 14}, {"本次金额", 6, 20}})));
    // The stated length of 20 has no effect on a number field: the record takes 4 + 14 + 8 = 26
    // bytes.
    EXPECT_EQ(dbtest::ReadInt32At(path, 24), 4 + 14 + 8);
    EXPECT_TRUE(DbCreate(dir.file("d.dat"), Layout({{"a", 6, 20}, {nullptr, 6, 20}, {"b", 6, 20}})));
    EXPECT_EQ(dbtest::ReadInt32At(dir.file("d.dat"), 112), 1) << "an element without a name ends the list";
    EXPECT_FALSE(DbCreate(dir.file("e.dat"), Layout({{"1a", 6, 20}})));
    EXPECT_EQ(DbLastError(), -18);
    EXPECT_TRUE(DbManager().Databases.empty());
}

TEST_F(CommandsTest, FieldNamesAndCounts) {
    ASSERT_TRUE(DbOpen({Table("f", dbtest::RefuelFields()), "f"}));
    EXPECT_EQ(DbFieldCount(), 12);
    EXPECT_EQ(DbFieldName(1), "日期");
    // Field numbers start at 1, and a fraction is cut off, so 2.9 means field 2. Number 0 gives an
    // empty text and no error, as opposed to an argument of the wrong kind, which is fatal.
    EXPECT_EQ(DbFieldName(2.9), "油号");
    EXPECT_EQ(DbFieldName(0), "");
    EXPECT_EQ(DbLastError(), 0);
    EXPECT_EQ(DbFieldName(13), "");
    EXPECT_EQ(DbFieldName("加油地点"), "加油地点");
    CatchFatal fatal;
    EXPECT_THROW(DbFieldName(DbValue::OfBool(true)), FatalError);
    DbClose();
    EXPECT_EQ(DbFieldName(1), "");
    EXPECT_EQ(DbLastError(), -67);
    EXPECT_EQ(DbFieldCount(), 0);
}

TEST_F(CommandsTest, ReadAndWriteValues) {
    ASSERT_TRUE(DbOpen({Table("v", {{"d", 6, 0},
                                    {"i", 3, 0},
                                    {"b", 1, 0},
                                    {"f", 5, 0},
                                    {"t", 10, 8},
                                    {"ok", 7, 0},
                                    {"when", 8, 0},
                                    {"sp", 9, 0},
                                    {"s", 2, 0},
                                    {"l", 4, 0}}),
                        "v"}));
    ASSERT_TRUE(DbAppendBlank());
    struct Case {
        const char* field;
        DbValue value;
        DbValue expected;
    };
    // Values are converted to the kind of the field. Fractions are cut toward zero, so -2.7
    // becomes -2. Integers keep their low bytes: 300 - 256 = 44, and 70000 - 65536 = 4464. The
    // float 0.1f arrives as the double 0.1, without the rounding error a plain cast would keep.
    // Text is cut to the field's 8 bytes, and the date 3000000 comes back as 2958465.
    const Case cases[] = {
        {"d", DbValue(int32_t(5)), DbValue(5.0)},
        {"i", DbValue(2.7), DbValue(int32_t(2))},
        {"i", DbValue(-2.7), DbValue(int32_t(-2))},
        {"b", DbValue(int32_t(300)), DbValue::OfByte(44)},
        {"b", DbValue(int32_t(-1)), DbValue::OfByte(255)},
        {"d", DbValue::OfByte(200), DbValue(200.0)},
        {"d", DbValue::OfFloat(0.1f), DbValue(0.1)},
        {"f", DbValue(0.1), DbValue::OfFloat(0.1f)},
        {"s", DbValue(int32_t(70000)), DbValue::OfShort(int16_t(70000 - 65536))},
        {"l", DbValue::OfShort(-3), DbValue::OfInt64(-3)},
        {"t", DbValue("abc"), DbValue("abc")},
        {"t", DbValue("0123456789"), DbValue("01234567")},
        {"ok", DbValue::OfBool(true), DbValue::OfBool(true)},
        {"when", DbValue::OfDateTime(3000000.0), DbValue::OfDateTime(2958465.0)},
        {"sp", DbValue::OfSubPtr(0xffffffffu), DbValue::OfSubPtr(0xffffffffu)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(DbWriteField(c.field, c.value)) << c.field << " " << DbLastError();
        const DbValue got = DbReadField(c.field);
        EXPECT_EQ(DbLastError(), 0);
        ASSERT_EQ(got.Type, c.expected.Type) << c.field;
        if (got.Type == DbKindText) EXPECT_EQ(got.Bytes, c.expected.Bytes) << c.field;
        else if (got.Type == DbKindBool) EXPECT_EQ(got.Bool, c.expected.Bool);
        else EXPECT_EQ(std::memcmp(got.Payload(), c.expected.Payload(), size_t(DbKindSize(got.Type))), 0) << c.field;
    }
    // A text into a number field, a number into a text field: -72, nothing written.
    ASSERT_TRUE(DbWriteField("d", 9.5));
    EXPECT_FALSE(DbWriteField("d", "12"));
    EXPECT_EQ(DbLastError(), -72);
    // Still 9.5, so the refused text has changed nothing; the name is found in either letter case.
    EXPECT_EQ(DbReadField("D").Double, 9.5);
    EXPECT_FALSE(DbWriteField("t", 1.0));
    EXPECT_EQ(DbLastError(), -72);
    EXPECT_FALSE(DbWriteField("ok", DbValue::OfDateTime(1)));
    // Left out: the field's zero value.
    ASSERT_TRUE(DbWriteField("t"));
    EXPECT_EQ(DbReadField("t").Bytes, "");
    ASSERT_TRUE(DbWriteField(1));
    EXPECT_EQ(DbReadField("d").Double, 0.0);
    EXPECT_FALSE(DbWriteField(99, 1.0));
    EXPECT_EQ(DbLastError(), -61);
    // A byte of 2 reads as true.
    ASSERT_TRUE(DbWriteField("ok", DbValue::OfBool(false)));
    CRecordDb* db = DbManager().Current();
    const char two = 2;
    // Changes the file behind the open database. Record 0 starts at DataStart, and ok is the sixth
    // field, index 5. The read must turn the 2 into 1, not pass it on.
    dbtest::WriteBytesAt(db->FullPath, db->DataStart + size_t(db->Fields[5].Offset), &two, 1);
    EXPECT_EQ(DbReadField("ok").Bool, 1);
}

TEST_F(CommandsTest, FailedReadGivesTheKindsEmptyValue) {
    ASSERT_TRUE(DbOpen({Table("e", {{"t", 10, 8}, {"d", 6, 0}}), "e"}));
    ASSERT_TRUE(DbAppendBlank());
    ASSERT_TRUE(DbWriteField("t", "x"));
    ASSERT_TRUE(DbWriteField("d", 3.0));
    // One step past the last record is allowed: with one record, the position goes from 0 to 1 and
    // the skip succeeds. Reading there gives -10 and an empty value, and a second skip is refused
    // with -26.
    ASSERT_TRUE(DbSkip());
    EXPECT_EQ(DbManager().Current()->CurrentRecord, 1);
    EXPECT_EQ(DbReadField("t").Bytes, "");
    EXPECT_EQ(DbLastError(), -10);
    EXPECT_EQ(DbReadField(2).Double, 0.0);
    EXPECT_FALSE(DbSkip());
    EXPECT_EQ(DbLastError(), -26);
    DbFirst();
    EXPECT_EQ(DbReadField(1).Bytes, "x");
    EXPECT_TRUE(DbLast());
    EXPECT_TRUE(DbRemoveAll());
    // In an empty table position 0 is already past the end, so the skip fails at once.
    DbFirst();
    EXPECT_EQ(DbManager().Current()->CurrentRecord, 0);
    EXPECT_FALSE(DbSkip());
    EXPECT_EQ(DbLastError(), -26);
}

TEST_F(CommandsTest, FatalErrorsOfTheReadCommand) {
    CatchFatal fatal;
    try {
        DbReadField(1);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "未指定当前数据库或者指定数据库未打开");
    }
    // Without a current database a write fails with -66 and returns, while the read above is
    // fatal. A wrong kind of field argument is fatal for both.
    EXPECT_FALSE(DbWriteField(1, 1.0));
    EXPECT_EQ(DbLastError(), -66);
    ASSERT_TRUE(DbOpen({Table("r", dbtest::RefuelFields()), "r"}));
    try {
        DbReadField(99);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "指定字段不存在");
    }
    try {
        DbReadField(DbValue::OfDateTime(1));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "所提供参数的数据类型不符合要求");
    }
    EXPECT_THROW(DbWriteField(DbValue(), 1.0), FatalError);
}

TEST_F(CommandsTest, CommandsWithoutCurrentDatabase) {
    EXPECT_FALSE(DbAppendBlank());
    EXPECT_EQ(DbLastError(), -67);
    DbFirst();
    EXPECT_EQ(DbLastError(), -67);
    EXPECT_FALSE(DbLast());
    EXPECT_FALSE(DbSkip());
    EXPECT_FALSE(DbRemoveAll());
    EXPECT_EQ(DbLastError(), -67);
    // Closing with nothing open is no error and resets the code to 0.
    DbClose();
    EXPECT_EQ(DbLastError(), 0);
}

TEST(Convert, Numbers) {
    auto conv = [](uint32_t from, uint32_t to, const DbValue& v) { return DbConvertNumber(from, to, v.Payload()); };
    uint8_t b;
    std::memcpy(&b, conv(DbKindInt, DbKindByte, DbValue(int32_t(300))).data(), 1);
    EXPECT_EQ(b, 44);
    double d;
    std::memcpy(&d, conv(DbKindByte, DbKindDouble, DbValue::OfByte(255)).data(), 8);
    EXPECT_EQ(d, 255.0);
    int32_t i;
    std::memcpy(&i, conv(DbKindShort, DbKindInt, DbValue::OfShort(-2)).data(), 4);
    EXPECT_EQ(i, -2);
    // NaN has no integer value, and a plain cast of it is undefined in C++; the conversion gives
    // 0.
    std::memcpy(&i, conv(DbKindDouble, DbKindInt, DbValue(std::nan(""))).data(), 4);
    EXPECT_EQ(i, 0);
    // A float is widened by way of six significant digits, so 123456.7f becomes 123457.0 and 0.1f
    // becomes exactly the double 0.1.
    const std::pair<float, double> floats[] = {{0.1f, 0.1}, {1.5f, 1.5}, {123456.7f, 123457.0}, {3.0e-7f, 3e-7},
                                               {-2.5f, -2.5}};
    for (auto [f, want] : floats) {
        std::memcpy(&d, conv(DbKindFloat, DbKindDouble, DbValue::OfFloat(f)).data(), 8);
        EXPECT_EQ(d, want) << f;
    }
}

}  // namespace
