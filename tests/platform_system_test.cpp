/*
 * Exercises the platform layer against real files in per-test scratch folders: code page 936
 * conversion, path resolution, clocks and INI storage. Chinese literals are code page 936 bytes,
 * so expected file contents are compared in that encoding. Tests that touch process-wide state
 * (current directory, tick source, settings path) set it back to a neutral or saved value before
 * they end, because later tests share the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/system.h"
#include "tests/test_util.h"

namespace {

using testutil::ScratchDir;

TEST(Gbk, LiteralsAreCodePage936) {
    // Four characters of two bytes each give 8. Literals stored as UTF-8 would give 12, and the
    // GBK comparisons in this file would lose their meaning.
    EXPECT_EQ(std::strlen("加油记录"), 8u);
    EXPECT_EQ(plat::GbkToUtf8Lossy("加油记录"), "\xe5\x8a\xa0\xe6\xb2\xb9\xe8\xae\xb0\xe5\xbd\x95");
    EXPECT_EQ(plat::Utf8ToGbk("\xe5\x8a\xa0\xe6\xb2\xb9"), "加油");
    // A character that code page 936 cannot hold becomes '?'.
    EXPECT_EQ(plat::Utf8ToGbk("a\xf0\x9f\x98\x80" "b"), "a?b");
    EXPECT_FALSE(plat::GbkToUtf8("\x81").has_value());
}

struct FullPathCase {
    const char* cwd;
    const char* in;
    const char* out;
};

TEST(FullPath, ResolvesAgainstCurrentDirectory) {
    ScratchDir dir;
    const std::string base = plat::Utf8ToGbk(dir.path());
    ASSERT_TRUE(plat::SetCurrentDirectory(base));
    const FullPathCase cases[] = {
        {"", "cars.KVB", "/cars.KVB"},
        {"", "./a/../cars.dat", "/cars.dat"},
        {"", "sub//x", "/sub/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::GetFullPathName(c.in), base + c.out) << c.in;
    }
    EXPECT_EQ(plat::GetFullPathName("/x/./y/../z"), "/x/z");
    // Moves the process out of the scratch folder so that later tests do not start in a directory
    // belonging to this one.
    ASSERT_TRUE(plat::SetCurrentDirectory("/"));
}

TEST(Ticks, SourceCanBeReplaced) {
    plat::SetTickSourceForTesting([]() -> uint32_t { return 0xfffffff0u; });
    EXPECT_EQ(plat::GetTickCount(), 0xfffffff0u);
    plat::SetTickSourceForTesting(nullptr);
    uint32_t a = plat::GetTickCount();
    plat::Sleep(15);
    // Unsigned subtraction stays right when the 32-bit counter wraps between the reads: 0x00000005
    // - 0xfffffff6 is 15. The bound is one below the sleep to allow for tick rounding.
    EXPECT_GE(uint32_t(plat::GetTickCount() - a), 14u);
}

TEST(DateTime, NowIsInThisCentury) {
    double now = plat::CurrentDateTime();
    EXPECT_GT(now, 36526.0);   // 1 January 2000
    EXPECT_LT(now, 73051.0);   // 1 January 2100
    const double seconds = now * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3) << "whole seconds";
}

TEST(Ini, ReadWriteOneKey) {
    ScratchDir dir;
    const std::string file = dir.file("config.ini");
    EXPECT_EQ(plat::ReadIniString(file, "字体", "大小"), "");
    ASSERT_TRUE(plat::WriteIniString(file, "字体", "大小", "17"));
    EXPECT_EQ(testutil::ReadAll(file), "[字体]\r\n大小=17\r\n");
    ASSERT_TRUE(plat::WriteIniString(file, "字体", "大小", "18"));
    ASSERT_TRUE(plat::WriteIniString(file, "Other", "Key", "v"));
    EXPECT_EQ(testutil::ReadAll(file), "[字体]\r\n大小=18\r\n[Other]\r\nKey=v\r\n");
    EXPECT_EQ(plat::ReadIniString(file, "字体", "大小"), "18");
    // Section and key match without regard to ASCII case, so this finds the value stored under
    // [Other] and Key.
    EXPECT_EQ(plat::ReadIniString(file, "other", "KEY"), "v");
    EXPECT_EQ(plat::ReadIniString(file, "字体", "missing"), "");
}

TEST(Ini, ToleratesBlanksCommentsAndQuotes) {
    ScratchDir dir;
    const std::string file = dir.file("config.ini");
    testutil::WriteAll(file, "; comment\n[ 字体 ]\n  大小 =  \"20\" \nx=1\n[b]\n");
    EXPECT_EQ(plat::ReadIniString(file, "字体", "大小"), "20");
    ASSERT_TRUE(plat::WriteIniString(file, "b", "k", "2"));
    EXPECT_EQ(plat::ReadIniString(file, "b", "k"), "2");
    EXPECT_EQ(plat::ReadIniString(file, "字体", "x"), "1");
}

TEST(Settings, WritingMakesTheFolderWithItsParents) {
    ScratchDir dir;
    const std::string saved = plat::SettingsFilePath();
    const std::string file = dir.file("home/.config/tavo/config.ini");
    plat::SetSettingsFilePathForTesting(plat::Utf8ToGbk(file));
    // Proves that no folder exists yet, so the successful write below must have made both the
    // parents and the file.
    ASSERT_NE(access(dir.file("home").c_str(), F_OK), 0);
    EXPECT_TRUE(plat::WriteSettingsString("字体", "大小", "17"));
    EXPECT_EQ(testutil::ReadAll(file), "[字体]\r\n大小=17\r\n");
    // Once the folder is there, later writes go into the same file.
    EXPECT_TRUE(plat::WriteSettingsString("字体", "大小", "18"));
    EXPECT_EQ(plat::ReadIniString(plat::SettingsFilePath(), "字体", "大小"), "18");
    // A folder that cannot be made (a file stands in its way) fails quietly.
    testutil::WriteAll(dir.file("blocked"), "x");
    plat::SetSettingsFilePathForTesting(plat::Utf8ToGbk(dir.file("blocked/tavo/config.ini")));
    EXPECT_FALSE(plat::WriteSettingsString("字体", "大小", "17"));
    plat::SetSettingsFilePathForTesting(saved);
}

TEST(Ini, NeverCreatesTheFolder) {
    ScratchDir dir;
    const std::string file = dir.file("tavo/config.ini");
    // Unlike WriteSettingsString, the plain INI writer leaves a missing folder missing and reports
    // failure.
    EXPECT_FALSE(plat::WriteIniString(file, "字体", "大小", "17"));
    EXPECT_NE(access(dir.file("tavo").c_str(), F_OK), 0);
}

}  // namespace
