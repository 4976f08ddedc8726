// Error codes, names and paths, file access with retry, creating tables.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "db/db_create.h"
#include "db/db_error.h"
#include "db/db_file.h"
#include "db/db_text.h"
#include "platform/system.h"
#include "tests/db_fixture.h"

namespace {

using testutil::Child;
using testutil::ScratchDir;

TEST(ErrorText, TableAndUnknownCodes) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // Codes 1 and -81 lie just outside the table on either side and get the same text as -1.
    const Case cases[] = {
        {0, ""},
        {-1, "未知错误"},
        {-12, "访问文件时产生共享冲突"},
        {-13, "加锁文件失败"},
        {-16, "字段数目必须大于 0 "},
        {-74, "数据库的共享打开方式不是“#禁止读写”"},
        {-80, "无效的密码文本"},
        {-77, "数据库有未完成的修改，须先以可写方式打开数据库进行修复"},
        {1, "未知错误"},
        {-81, "未知错误"},
    };
    for (const auto& c : cases) EXPECT_STREQ(DbErrorText(c.code), c.text) << c.code;
    // The text of -16 ends in a space, and -18 carries its 16 between spaces. Trimming or
    // reflowing the message table would change what callers show.
    EXPECT_EQ(DbErrorText(-16)[std::strlen(DbErrorText(-16)) - 1], ' ');
    EXPECT_NE(std::strstr(DbErrorText(-18), " 16 "), nullptr);
    // Every code from -1 to -80 has a message of its own.
    for (int32_t c = -2; c >= -80; --c) {
        // The loop starts at -2 because the text of -1 is itself the one that unknown codes get.
        EXPECT_STRNE(DbErrorText(c), "未知错误") << c;
    }
}

TEST(ErrorText, FromFileException) {
    // Each pair is a cause and the code it maps to. Causes 11 to 14 give -12 to -15, one further
    // from zero than the cause, while 1, 15 and -3 have no code of their own and fall to -1.
    const std::pair<int, int32_t> cases[] = {{0, 0},    {1, -1},   {2, -3},   {3, -4},  {11, -12},
                                             {12, -13}, {13, -14}, {14, -15}, {15, -1}, {-3, -1}};
    for (auto [cause, code] : cases) EXPECT_EQ(DbErrorFromFileException(CFileException(cause, 0)), code) << cause;
}

TEST(ErrorText, LastErrorIsPerThread) {
    DbSetLastError(-13);
    // 99 is neither the value set above nor the expected 0, so a 0 afterwards must have come from
    // the thread's read.
    int32_t seen = 99;
    // The read comes before the set, so it shows that a new thread starts at 0. The -5 must then
    // stay invisible to the main thread, which still reads -13.
    std::thread t([&] { seen = DbLastError(); DbSetLastError(-5); });
    t.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(DbLastError(), -13);
    DbSetLastError(0);
}

TEST(Names, Rule) {
    struct Case {
        const char* name;
        bool valid;
    };
    // Full-width forms follow the same rule as ASCII: a letter or underscore may begin a name, a
    // digit may not. The literal "\x80" "a" is split because a hex escape would otherwise swallow
    // the a as another digit.
    const Case cases[] = {
        {"Amount", true},        {"_x", true},         {"＿x", true},       {"日期", true},
        {"a1日期", true},        {"ａ", true},         {"ひらがな", true},  {"カタカナ", true},
        {"ー", true},            {"1abc", false},      {".x", false},       {"１a", false},
        {"a b", false},          {"a-b", false},       {"a.b", false},      {"", false},
        {"a、", false},          {"　", false},        {"\x80" "a", false}, {"a\xa4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DbIsValidName(c.name), c.valid) << c.name;
}

TEST(Names, Comparison) {
    EXPECT_TRUE(DbNameEqual("Amount", "AMOUNT"));
    EXPECT_TRUE(DbNameEqual("ａ", "Ａ"));
    EXPECT_TRUE(DbNameEqual("files1", "FILES1"));
    EXPECT_FALSE(DbNameEqual("日期", "日其"));
    EXPECT_FALSE(DbNameEqual("ab", "abc"));
    // The trail byte of a double-byte character is not upper-cased.
    EXPECT_FALSE(DbNameEqual("\xb0\x61", "\xb0\x41"));
}

TEST(Paths, Routines) {
    struct Case {
        const char* in;
        const char* withKvb;
        const char* withKvr;
        const char* base;
    };
    // A lone trailing dot counts as no extension, so "cars." becomes cars.KVB without a doubled
    // dot, and a dot in a folder name is ignored. An empty path stays empty when a default is
    // added, yet replacing the extension still yields ".KVR".
    const Case cases[] = {
        {"/data/cars", "/data/cars.KVB", "/data/cars.KVR", "cars"},
        {"cars.dat", "cars.dat", "cars.KVR", "cars"},
        {"cars.", "cars.KVB", "cars.KVR", "cars"},
        {"/my.dir/cars", "/my.dir/cars.KVB", "/my.dir/cars.KVR", "cars"},
        {"", "", ".KVR", ""},
    };
    for (const auto& c : cases) {
        // Each routine edits its string in place, so each gets its own copy.
        std::string a = c.in, r = c.in, b = c.in;
        AddDefaultExtension(a, "KVB");
        ReplaceExtension(r, "KVR");
        StripFolder(b);
        StripExtension(b);
        EXPECT_EQ(a, c.withKvb) << c.in;
        EXPECT_EQ(r, c.withKvr) << c.in;
        EXPECT_EQ(b, c.base) << c.in;
    }
    // 0x2E after a lead byte belongs to the character; a lead byte before the
    // terminating NUL stops the walk.
    EXPECT_EQ(MbcsFindChar("\x81.x.", '.'), 3);
    // The dot at index 1 is found before the walk reaches the dangling lead byte at index 2, so
    // that byte does not cost the result.
    EXPECT_EQ(MbcsFindLastChar("a.\x81", '.'), 1);
    EXPECT_EQ(MbcsFindChar("abc", '/'), -1);
}

TEST(FileLayer, ReadExactAndZeroFill) {
    ScratchDir dir;
    CFile f;
    // Sharing is left open because a second handle opens the same file further down while this one
    // is still in use.
    ASSERT_TRUE(f.Open(dir.file("f"), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone));
    char buf[8];
    // These helpers answer 1 for success and 0 for failure, unlike the functions that return 0 or
    // a negative code. A length of zero or less succeeds.
    EXPECT_EQ(DbReadExact(f, buf, 0), 1);
    EXPECT_EQ(DbReadExact(f, buf, -3), 1);
    // A null source writes that many zero bytes.
    DbWriteBytes(f, nullptr, 1824);
    EXPECT_EQ(f.GetLength(), 1824u);
    DbWriteBytes(f, "abc", 3);
    // The file is now 1824 + 3 = 1827 bytes long. Seven bytes from 1820 are four of the zeros and
    // then abc, ending exactly at the end of the file, so the next one-byte read has to fail.
    f.Seek(1820, CFile::begin);
    EXPECT_EQ(DbReadExact(f, buf, 7), 1);
    EXPECT_EQ(std::memcmp(buf, "\0\0\0\0abc", 7), 0);
    EXPECT_EQ(DbReadExact(f, buf, 1), 0);
    EXPECT_EQ(DbWriteGuarded(f, nullptr, 480), 1);
    CFile r;
    ASSERT_TRUE(r.Open(dir.file("f"), CFile::modeRead | CFile::shareDenyNone));
    // The handle is read-only, so the write fails; the guarded form reports that as 0.
    EXPECT_EQ(DbWriteGuarded(r, "x", 1), 0);
}

TEST(FileLayer, OpenRetryCodes) {
    ScratchDir dir;
    CFile f;
    EXPECT_EQ(DbOpenFileRetry(f, dir.file("missing"), CFile::modeRead | CFile::shareDenyNone), -3);
    testutil::WriteAll(dir.file("held"), "x");
    Child child([&](const std::function<void()>& ready) {
        // The handle is local to the callback, so it has to stay in scope while the parent tries
        // its own open.
        CFile g;
        if (!g.Open(dir.file("held"), CFile::modeReadWrite | CFile::shareExclusive)) _exit(2);
        ready();
    });
    ASSERT_TRUE(child.ready());
    // With no waiting time the sharing conflict comes back as -12 without a long retry.
    LockWaitTime = 0;
    CFile h;
    EXPECT_EQ(DbOpenFileRetry(h, dir.file("held"), CFile::modeRead | CFile::shareDenyNone), -12);
}

TEST(FileLayer, LockRetryFollowsLockWaitTime) {
    ScratchDir dir;
    const std::string path = dir.file("f");
    testutil::WriteAll(path, "");
    CFile mine;
    ASSERT_TRUE(mine.Open(path, CFile::modeReadWrite | CFile::shareDenyNone));
    {
        Child child([&](const std::function<void()>& ready) {
            CFile g;
            if (!g.Open(path, CFile::modeReadWrite | CFile::shareDenyNone)) _exit(2);
            g.LockRange(16, 1);
            ready();
        });
        ASSERT_TRUE(child.ready());
        LockWaitTime = 0;
        uint32_t t0 = plat::GetTickCount();
        // The last argument selects the action: 1 locks, 0 unlocks.
        EXPECT_EQ(DbLockFileRange(mine, 16, 1), -13);
        EXPECT_LT(uint32_t(plat::GetTickCount() - t0), 15u) << "no pause without retry";

        // With 2000 ms the lock is taken as soon as the other side lets go.
        LockWaitTime = 2000;
        // The release has to come from another thread, because this one is blocked inside the lock
        // call when it happens.
        std::thread releaser([&] {
            plat::Sleep(300);
            child.release();
        });
        t0 = plat::GetTickCount();
        EXPECT_EQ(DbLockFileRange(mine, 16, 1), 0);
        const uint32_t waited = plat::GetTickCount() - t0;
        // Joining comes before the checks, since destroying a thread that is still joinable ends
        // the process.
        releaser.join();
        // The releaser may start its 300 ms before t0 is read, so the lower bound leaves 50 ms of
        // slack. The upper bound stays well under 2000 to show that the lock came from the release
        // and not at the deadline.
        EXPECT_GE(waited, 250u);
        EXPECT_LT(waited, 1500u);
        EXPECT_EQ(DbLockFileRange(mine, 16, 0), 0);
        // A failing unlock is reported at once, whatever LockWaitTime is.
        t0 = plat::GetTickCount();
        // The range was unlocked just above, so this second unlock has nothing to release.
        EXPECT_EQ(DbLockFileRange(mine, 16, 0), -13);
        EXPECT_LT(uint32_t(plat::GetTickCount() - t0), 15u);
        // LockWaitTime is shared by the tests, so the long wait is not left behind.
        LockWaitTime = 0;
    }
}

// The clock moves only when a test assigns this value, so elapsed times are exact and nothing has
// to sleep.
uint32_t g_fakeTick = 0;
uint32_t FakeTick() {
    return g_fakeTick;
}

TEST(FileLayer, RetryRuleAcrossTickWrap) {
    plat::SetTickSourceForTesting(FakeTick);
    const CFileException lock(CFileException::lockViolation, 0);
    const CFileException missing(CFileException::fileNotFound, 0);
    LockWaitTime = 2000;
    g_fakeTick = 0xfffffc18u;  // 1000 ms before the wrap
    const uint32_t first = g_fakeTick;
    // Elapsed time has to be an unsigned 32-bit difference: 500 - 0xfffffc18 wraps to 1500, which
    // is under the 2000 limit. Comparing the tick values directly would go wrong here, as the
    // later one is smaller.
    g_fakeTick = 500;  // 1500 ms later, after the wrap
    EXPECT_TRUE(DbShouldRetry(lock, first));
    g_fakeTick = 1001;  // 2001 ms later
    EXPECT_FALSE(DbShouldRetry(lock, first));
    EXPECT_FALSE(DbShouldRetry(missing, first));
    // A negative wait time means no limit: the same 2001 ms that was refused above is now retried.
    LockWaitTime = -1;
    EXPECT_TRUE(DbShouldRetry(lock, first));
    LockWaitTime = 0;
    EXPECT_FALSE(DbShouldRetry(lock, first));
    // The tick source is global, so leaving the fake one installed would freeze time for later
    // tests.
    plat::SetTickSourceForTesting(nullptr);
}

// ---------------------------------------------------------------------------
// Creating tables

TEST(Create, LayoutOfTwoFields) {
    ScratchDir dir;
    const std::string path = dir.file("t");
    dbtest::Create(path, {{"日期", 10, 20}, {"本次金额", 6, 20}});
    const std::string all = testutil::ReadAll(path + ".KVB");
    // The file is a 112-byte header, a 4-byte field count and 72 bytes for each field: 112 + 4 +
    // 144 = 260.
    ASSERT_EQ(all.size(), 112u + 4 + 2 * 72);
    DbHeader h;
    std::memcpy(&h, all.data(), sizeof h);
    EXPECT_EQ(std::memcmp(h.Magic, "KVTA", 4), 0);
    EXPECT_EQ(h.Version, 0x10000);
    EXPECT_EQ(h.RecordCount, 0);
    EXPECT_EQ(h.NextRecordId, 1);
    // Fields start at offset 4 in a record. The text takes 20 bytes, so the second field begins at
    // 24, and its 8 bytes bring the length to 32.
    EXPECT_EQ(h.RecordLength, 32);
    EXPECT_EQ(std::string(h.PasswordDigest, 33), std::string(33, '\0'));
    EXPECT_EQ(dbtest::ReadInt32At(path + ".KVB", 112), 2);
    DbFieldDesc d[2];
    std::memcpy(d, all.data() + 116, sizeof d);
    EXPECT_STREQ(d[0].Name, "日期");
    EXPECT_EQ(d[0].Type, 10);
    EXPECT_EQ(d[0].Offset, 4);
    EXPECT_EQ(d[0].TextLength, 20);
    EXPECT_EQ(d[1].Offset, 24);
    // The 20 passed for this type 6 field is dropped; the length is stored for the type 10 field.
    EXPECT_EQ(d[1].TextLength, 0);
    EXPECT_EQ(std::string(d[1].Reserved2, 40), std::string(40, '\0'));
    EXPECT_FALSE(plat::FileExists(path + ".KVR"));
}

TEST(Create, Checks) {
    ScratchDir dir;
    struct Case {
        std::vector<DbFieldDescription> fields;
        int32_t count;
        int32_t code;
    };
    // Name length is counted in bytes: 16 pass and 17 do not, so eight double-byte characters fit
    // and nine, at 18 bytes, are refused. Type 10 needs a length from 1 to 1024. An empty first
    // name leaves no fields at all, hence -16 and not a name error.
    const Case cases[] = {
        {{{"a", 6, 0}}, 0, -16},
        {{{"", 6, 0}}, 1, -16},
        {{{"1a", 6, 0}}, 1, -18},
        {{{"a b", 6, 0}}, 1, -18},
        {{{"abcdefghijklmnop", 6, 0}}, 1, 0},
        {{{"abcdefghijklmnopq", 6, 0}}, 1, -18},
        {{{"一二三四五六七八", 6, 0}}, 1, 0},
        {{{"一二三四五六七八九", 6, 0}}, 1, -18},
        {{{"a", 13, 0}}, 1, -17},
        {{{"a", 0, 0}}, 1, -17},
        {{{"a", 10, 0}}, 1, -19},
        {{{"a", 10, 1025}}, 1, -19},
        {{{"a", 10, 1024}}, 1, 0},
        {{{"a", 6, 0}}, 1, 0},
        {{{"Amount", 6, 0}, {"AMOUNT", 6, 0}}, 2, -20},
        {{{"ａ", 6, 0}, {"Ａ", 6, 0}}, 2, -20},
        // The list ends at the first empty name; what follows is not checked.
        {{{"a", 6, 0}, {"", 6, 0}, {"1bad", 99, 0}}, 3, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own file, so the existence check below cannot see a table from
        // another case. The numbering makes the last case t16.
        const std::string path = dir.file("t" + std::to_string(i++));
        EXPECT_EQ(DbCreateFiles(path, c.count, c.fields), c.code) << path;
        EXPECT_EQ(plat::FileExists(path + ".KVB"), c.code == 0) << path;
    }
    EXPECT_EQ(DbCreateFiles("", 1, {{"a", 6, 0}}), -3);
    // One field kept from the list that ended early.
    EXPECT_EQ(dbtest::ReadInt32At(dir.file("t16.KVB"), 112), 1);
}

TEST(Create, FileNamesAndMemoFile) {
    ScratchDir dir;
    struct Case {
        std::string name;
        std::string main;
        std::string memo;
    };
    // The memo file takes the main name with its extension replaced, so the first two cases share
    // cars.KVR and the second creation writes over the first.
    const Case cases[] = {
        {dir.file("cars"), dir.file("cars.KVB"), dir.file("cars.KVR")},
        {dir.file("cars.dat"), dir.file("cars.dat"), dir.file("cars.KVR")},
        {dir.file("cars2."), dir.file("cars2.KVB"), dir.file("cars2.KVR")},
    };
    for (const auto& c : cases) {
        dbtest::Create(c.name, {{"a", 10, 5}, {"m", 12, 0}});
        EXPECT_TRUE(plat::FileExists(c.main)) << c.name;
        const std::string memo = testutil::ReadAll(c.memo);
        ASSERT_EQ(memo.size(), 512u) << c.name;
        EXPECT_EQ(memo.substr(0, 4), "KVTM");
        EXPECT_EQ(dbtest::ReadInt32At(c.memo, 16), 1);
        EXPECT_EQ(memo.substr(32), std::string(480, '\0'));
    }
    // This table comes from the first case, as the second wrote cars.dat. The sum is the 4 bytes
    // before the first field, 5 of text and 4 for the memo field.
    EXPECT_EQ(dbtest::ReadInt32At(dir.file("cars.KVB"), 24), 4 + 5 + 4);
}

TEST(Create, ReplacesAnExistingTableButNotOneThatIsOpen) {
    ScratchDir dir;
    const std::string path = dir.file("t.dat");
    dbtest::Create(path, {{"a", 6, 0}});
    // A record count of 7 is planted so that the 0 read later proves the header was written anew.
    dbtest::WriteInt32At(path, 16, 7);
    dbtest::Create(path, {{"a", 6, 0}, {"b", 6, 0}});
    EXPECT_EQ(dbtest::ReadInt32At(path, 16), 0);
    EXPECT_EQ(dbtest::ReadInt32At(path, 112), 2);
    // The open table has to stay in scope during the next creation. That attempt must be refused
    // before anything is truncated, so the field count is still 2 afterwards.
    CRecordDb db;
    ASSERT_EQ(db.Open(path.c_str(), nullptr, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(DbCreateFiles(path, 1, {{"c", 6, 0}}), -12);
    EXPECT_EQ(dbtest::ReadInt32At(path, 112), 2);
}

}  // namespace
