// Stored form and order of index keys, and the pinyin tables.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/index_keys.h"
#include "platform/system.h"

namespace {

// Checks index keys in memory, without an index file. Small builders make a descriptor and raw key
// bytes, Stored passes them through DbNormaliseKey, and the tests compare the resulting bytes or
// give two keys to DbCompareKeys, which answers -1, 0 or 1. The later tests read PinyinSortTable
// and PolyphoneTable directly and then tie them back to the stored form. A key is normalised
// before it is compared: the comparison itself works on the bytes it is given.
IndexDesc TextDesc(int32_t length, int32_t pinyin, int32_t flags) {
    IndexDesc d;
    d.PinyinMode = pinyin;
    d.TextKeyFlags = flags;
    d.KeyLength = length;
    d.KeyFieldCount = 1;
    // A negative type marks a text part of that many bytes, while the Field constants in
    // NumericDesc name number types. A text part of 8 bytes is therefore -8, and the same 8 has to
    // appear in KeyLength because this is the sole field.
    d.KeyTypes[0] = -length;
    return d;
}

IndexDesc NumericDesc(int32_t type, int32_t size) {
    IndexDesc d;
    d.KeyLength = size;
    d.KeyFieldCount = 1;
    d.KeyTypes[0] = type;
    return d;
}

// A text part of `length` bytes holding `text` and zeros (or cut).
std::vector<uint8_t> TextKey(const std::string& text, int32_t length) {
    std::vector<uint8_t> key(size_t(length), 0);
    // Text longer than the part is cut without a closing NUL, so a part can be full to its last
    // byte. The case with "x" and a full-width space relies on this: with length 2 the key ends in
    // the middle of the double-byte character.
    std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
    return key;
}

std::string Stored(const std::string& text, int32_t length, int32_t pinyin, int32_t flags) {
    const IndexDesc d = TextDesc(length, pinyin, flags);
    const std::vector<uint8_t> key = TextKey(text, length);
    std::vector<uint8_t> out;
    // The answer may be the key buffer itself, and both buffers are local, so the bytes are copied
    // out before returning. The copy takes the length explicitly, because a part may hold NUL
    // bytes in the middle and after the text.
    const uint8_t* s = DbNormaliseKey(key.data(), out, d);
    return std::string(reinterpret_cast<const char*>(s), size_t(length));
}

std::string Padded(const std::string& bytes, int32_t length) {
    std::string s = bytes;
    // Expected values are written without their trailing zeros and filled up here, so the
    // comparison also proves that the rest of the part was cleared.
    s.resize(size_t(length), '\0');
    return s;
}

template <typename T>
std::vector<uint8_t> Bytes(T v) {
    // The size of T fixes the width of the key, so callers name the type explicitly:
    // Bytes<int16_t>(-1) gives two bytes, where a deduced int would give four and no longer match
    // a FieldShort part.
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

uint16_t Entry(uint8_t lead, uint8_t trail) {
    // The table is flat, with one row for each lead byte from 0xB0 and one column for each trail
    // byte from 0xA1. The bytes 0xD6 0xD0 give row 38 and column 47. Smaller bytes would make the
    // index negative or hit another row, so callers must stay in range.
    return PinyinSortTable[(lead - 0xB0) * kPinyinRowLength + (trail - 0xA1)];
}

// Initial in the low byte, final in the high byte.
uint16_t Code(int initial, int final) {
    // zhong has initial 1 and final 40, which gives 0x2801. Final numbers end at 55, so bit 15
    // stays free to mark an entry that refers to a polyphone record instead of holding a code.
    return uint16_t(initial | (final << 8));
}

}  // namespace

TEST(IndexKeys, KeysWithoutNormalisingAreAnsweredThemselves) {
    const std::vector<uint8_t> key = TextKey("ab c", 8);
    // The buffer starts with content so that the test can see it being emptied even when no
    // normalised copy is made.
    std::vector<uint8_t> out{1, 2, 3};
    const IndexDesc plain = TextDesc(8, 0, 0);
    EXPECT_EQ(DbNormaliseKey(key.data(), out, plain), key.data());
    EXPECT_TRUE(out.empty());

    // Pinyin mode and text flags are both set here, yet there is no text part for them to act on.
    // The comparison is between pointers, so an identical copy of the key would fail.
    IndexDesc numeric = NumericDesc(FieldInt, 4);
    numeric.PinyinMode = 1;
    numeric.TextKeyFlags = 3;
    const std::vector<uint8_t> n = Bytes<int32_t>(7);
    EXPECT_EQ(DbNormaliseKey(n.data(), out, numeric), n.data());
}

TEST(IndexKeys, TextParts) {
    struct Case {
        const char* what;
        std::string text;
        int32_t length;
        int32_t pinyin;
        int32_t flags;
        std::string stored;
    };
    // Flag 1 folds to upper case and flag 2 drops spaces, including the double-byte space 0xA1
    // 0xA1. Literals are split where a hex digit follows an escape, since \xA1c would be read as
    // one escape, and strings with an inner NUL give their length because the plain constructor
    // would stop there. In the case with 0xC4 the NUL is taken as the second byte of a character,
    // so the text goes on and x still becomes X.
    const Case cases[] = {
        {"flags 3 fold and drop spaces", std::string("a b\xA1\xA1" "c"), 10, 0, 3, "ABC"},
        {"flag 1 only folds", "a b", 6, 0, 1, "A B"},
        {"flag 2 only drops", std::string("a b\xA1\xA1" "c"), 8, 0, 2, "abc"},
        {"a lone 0xA1 0xA1 at the end of the part is kept whole", std::string("x\xA1\xA1"), 2, 0, 2, "x\xA1"},
        {"bytes after the NUL are cleared", std::string("AB\0zz", 5), 5, 0, 1, "AB"},
        {"unknown pinyin mode still rewrites", std::string("a\0q", 3), 3, 7, 0, "a"},
        {"zhong", "中", 4, 1, 0, "\xB1\xD8"},
        {"a without initial", "啊", 4, 1, 0, "\xD1\xB0"},
        {"ASCII and symbols of rows 1 to 9 stay", "a，、Ａ", 8, 1, 0, "a，、Ａ"},
        {"lead byte in the last position is copied", std::string("ab\xD6"), 3, 1, 0, "ab\xD6"},
        {"lead byte then NUL: both copied, then the part goes on", std::string("\xC4\0x", 3), 3, 0, 1,
         std::string("\xC4\0X", 3)},
        {"radical position stays unchanged", "\xD8\xBC", 2, 1, 0, "\xD8\xBC"},
        {"full-width space is not folded into the pinyin step", "\xA1\xA1中", 4, 1, 2, "\xB1\xD8"},
        {"second byte of a double-byte character is never folded", "\x81" "a", 2, 0, 1, "\x81" "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Stored(c.text, c.length, c.pinyin, c.flags), Padded(c.stored, c.length)) << c.what;
    }
}

// Each stored byte is 0xB0 plus a code number. For xing, 17 gives 0xC1 and 39 gives 0xD7. These
// characters have polyphone records, and reading 0 of the record decides, whatever word the
// character stands in.
TEST(IndexKeys, PolyphonesSortByTheirFirstReading) {
    // chang (ch 2 + ang 24), xing (x 17 + ing 39), pa (p 5 + a 33).
    EXPECT_EQ(Stored("长", 2, 1, 0), "\xB2\xC8");
    EXPECT_EQ(Stored("行", 2, 1, 0), "\xC1\xD7");
    EXPECT_EQ(Stored("耙", 2, 1, 0), "\xB5\xD1");
}

TEST(IndexKeys, FuzzyPinyinMergesAndKeepsApart) {
    struct Pair {
        const char* a;
        const char* b;
        bool sameFuzzy;  // the same stored pair in mode 2
        bool samePlain;  // the same stored pair in mode 1
    };
    // Mode 2 is checked by equality alone, so the merged bytes can change without breaking this
    // test as long as the same syllables fall together. The last rows guard the other direction:
    // an has no initial and must not join yan, and a shared initial is not enough to merge zhong
    // with zhang.
    const Pair pairs[] = {
        {"张", "脏", true, false},   // zhang, zang
        {"林", "宁", true, false},   // lin, ning
        {"林", "您", true, false},   // lin, nin
        {"女", "你", true, false},   // nu, ni
        {"陆", "你", true, false},   // lu, ni
        {"军", "京", true, false},   // jun, jing
        {"居", "鸡", true, false},   // ju, ji
        {"坚", "捐", true, false},   // jian, juan
        {"烟", "渊", true, false},   // yan, yuan
        {"根", "耕", true, false},   // gen, geng
        {"列", "略", true, false},   // lie, lue
        {"中", "宗", true, false},   // zhong, zong
        {"张", "章", true, true},    // both zhang
        {"安", "烟", false, false},  // an has no initial
        {"中", "张", false, false},
    };
    for (const Pair& p : pairs) {
        // The literals are GBK, so they are converted for the failure message, while the
        // comparison works on the raw bytes.
        EXPECT_EQ(Stored(p.a, 2, 2, 0) == Stored(p.b, 2, 2, 0), p.sameFuzzy) << plat::GbkToUtf8Lossy(p.a) << " " << plat::GbkToUtf8Lossy(p.b);
        EXPECT_EQ(Stored(p.a, 2, 1, 0) == Stored(p.b, 2, 1, 0), p.samePlain) << plat::GbkToUtf8Lossy(p.a) << " " << plat::GbkToUtf8Lossy(p.b);
    }
}

TEST(IndexKeys, FuzzyAdjustTable) {
    struct Case {
        int x, context, answer;
    };
    // The answer depends on the context as well as the number: final 50 becomes 39 under 15 but
    // stays 50 under 12. Order matters for the pair lu and ni above. Initial 11 becomes 10, and
    // final 55 becomes 54 under context 10 but stays 55 under 11, so that merge needs the initial
    // adjusted first.
    const Case cases[] = {
        {0, 15, 0},  {1, 0, 19},  {2, 0, 20},  {3, 0, 21},  {11, 0, 10}, {10, 0, 10},
        {47, 4, 48}, {49, 11, 39}, {31, 0, 25}, {31, 6, 25}, {50, 15, 39}, {50, 12, 50},
        {55, 16, 54}, {55, 10, 54}, {55, 11, 55}, {44, 17, 42}, {44, 8, 44}, {26, 22, 42},
        {26, 4, 26}, {50, 22, 39},
    };
    for (const Case& c : cases) EXPECT_EQ(FuzzyPinyinAdjust(c.x, c.context), c.answer) << c.x << "," << c.context;
}

TEST(IndexKeys, TextOrder) {
    const IndexDesc d = TextDesc(4, 0, 0);
    struct Case {
        std::string a, b;
        int order;
    };
    // Comparison stops at the NUL, so the different bytes x and y behind it do not count. A lead
    // byte directly before a NUL ends the text here, whereas DbNormaliseKey copies both bytes and
    // goes on. Both functions have to keep their own rule.
    const Case cases[] = {
        {std::string("AB\0x", 4), std::string("AB\0y", 4), 0},
        {std::string("AB\0\0", 4), "ABC", -1},
        {"ABCD", "ABC", 1},
        {"ABCD", "ABCE", -1},
        {"a", "\x81\x40", -1},
        {std::string("A\xB0\0", 3), "A", 0},   // a lead byte before a NUL ends the text
        {"AB\xB0", "AB", 0},                     // a lead byte in the last position too
        {"\xB0\xA1", "\xB0\xA2", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> a = TextKey(c.a, 4), b = TextKey(c.b, 4);
        EXPECT_EQ(DbCompareKeys(a.data(), b.data(), d), c.order) << c.a << " vs " << c.b;
        // Swapping the keys must negate the answer. A comparison that said -1 both ways would pass
        // the first check and still ruin a sorted tree.
        EXPECT_EQ(DbCompareKeys(b.data(), a.data(), d), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(IndexKeys, NumericOrder) {
    struct Case {
        const char* what;
        int32_t type;
        std::vector<uint8_t> a, b;
        int order;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN sorts after infinity and equals every other NaN here, whatever its sign or payload,
    // which keeps the order total where plain floating-point comparison would not. In date-times
    // the whole part is the day and the fraction counts forward within it, even below zero: -1.25
    // is a quarter into day -1 and comes before -1.75. Likewise -0.5 is midday of day 0 and
    // follows 0.25. For a bool, 1 and 2 are both true and equal.
    const Case cases[] = {
        {"byte unsigned", FieldByte, {0xFF}, {0x01}, 1},
        {"short signed", FieldShort, Bytes<int16_t>(-1), Bytes<int16_t>(1), -1},
        {"int signed", FieldInt, Bytes<int32_t>(-1), Bytes<int32_t>(1), -1},
        {"int64 signed", FieldInt64, Bytes<int64_t>(-5), Bytes<int64_t>(3), -1},
        {"float", FieldFloat, Bytes<float>(2.5f), Bytes<float>(-1.0f), 1},
        {"float NaN after a number", FieldFloat, Bytes<float>(std::nanf("")), Bytes<float>(1.0f), 1},
        {"float number before NaN", FieldFloat, Bytes<float>(1.0f), Bytes<float>(std::nanf("")), -1},
        {"float infinity before NaN", FieldFloat, Bytes<float>(inf), Bytes<float>(-std::nanf("")), -1},
        {"float NaN equals NaN", FieldFloat, Bytes<float>(std::nanf("")), Bytes<float>(-std::nanf("")), 0},
        {"float -0 equals 0", FieldFloat, Bytes<float>(-0.0f), Bytes<float>(0.0f), 0},
        {"double", FieldDouble, Bytes<double>(1.5), Bytes<double>(1.5), 0},
        {"double less", FieldDouble, Bytes<double>(-2.0), Bytes<double>(1.5), -1},
        {"double NaN equals NaN", FieldDouble, Bytes<double>(nan), Bytes<double>(nan), 0},
        {"double NaN equals a NaN of another payload", FieldDouble, Bytes<double>(nan), Bytes<double>(-std::nan("7")), 0},
        {"double NaN after infinity", FieldDouble, Bytes<double>(nan), Bytes<double>(double(inf)), 1},
        {"double minus infinity before NaN", FieldDouble, Bytes<double>(-double(inf)), Bytes<double>(nan), -1},
        {"bool 1 vs 2", FieldBool, {1}, {2}, 0},
        {"bool 0 vs 2", FieldBool, {0}, {2}, -1},
        {"date-time -1.25 vs -1.75", FieldDateTime, Bytes<double>(-1.25), Bytes<double>(-1.75), -1},
        {"date-time -1.75 vs -1.0", FieldDateTime, Bytes<double>(-1.75), Bytes<double>(-1.0), 1},
        {"date-time -0.5 vs 0.25", FieldDateTime, Bytes<double>(-0.5), Bytes<double>(0.25), 1},
        {"date-time 1.5 vs 2", FieldDateTime, Bytes<double>(1.5), Bytes<double>(2.0), -1},
        {"subroutine pointer unsigned", FieldSubPtr, Bytes<uint32_t>(0xFFFFFFFFu), Bytes<uint32_t>(1), 1},
    };
    for (const Case& c : cases) {
        const IndexDesc d = NumericDesc(c.type, int32_t(c.a.size()));
        EXPECT_EQ(DbCompareKeys(c.a.data(), c.b.data(), d), c.order) << c.what;
    }
}

TEST(IndexKeys, FieldsDecideInKeyOrder) {
    IndexDesc d;
    d.KeyFieldCount = 3;
    d.KeyTypes[0] = FieldShort;
    d.KeyTypes[1] = -3;
    d.KeyTypes[2] = FieldInt;
    d.KeyLength = 9;
    // The fields lie back to back without padding: the short at 0, the text at 2 and the int at 5.
    // The int is therefore misaligned for direct access, which is why the values are copied
    // bytewise.
    auto key = [](int16_t s, const char* t, int32_t i) {
        std::vector<uint8_t> k(9, 0);
        std::memcpy(k.data(), &s, 2);
        std::memcpy(k.data() + 2, t, std::min<size_t>(3, std::strlen(t)));
        std::memcpy(k.data() + 5, &i, 4);
        return k;
    };
    // A field is looked at when those before it are equal. Here 1 against 2 settles it although
    // the text and the int point the other way; in the next line "ab" against "aa" outweighs 9
    // against 100.
    EXPECT_EQ(DbCompareKeys(key(1, "zz", 9).data(), key(2, "aa", 0).data(), d), -1);
    EXPECT_EQ(DbCompareKeys(key(1, "ab", 9).data(), key(1, "aa", 100).data(), d), 1);
    EXPECT_EQ(DbCompareKeys(key(1, "ab", -9).data(), key(1, "ab", 8).data(), d), -1);
    EXPECT_EQ(DbCompareKeys(key(1, "ab", 8).data(), key(1, "ab", 8).data(), d), 0);
    // With no fields nothing can differ, so even keys with different shorts compare as equal.
    d.KeyFieldCount = 0;
    EXPECT_EQ(DbCompareKeys(key(1, "ab", 8).data(), key(2, "ab", 8).data(), d), 0);

    // Only the text part is rewritten; the numbers around it stay as they are.
    d.KeyFieldCount = 3;
    d.TextKeyFlags = 1;
    std::vector<uint8_t> out;
    const std::vector<uint8_t> k = key(-2, "ab", 77);
    const uint8_t* s = DbNormaliseKey(k.data(), out, d);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 9), key(-2, "AB", 77));
}

TEST(IndexPinyinTables, TellingRows) {
    // A syllable without an initial keeps its final in the low byte and leaves the high byte zero,
    // so a is plain 33, while ba is Code(4, 33). Position 0xD8 0xBC holds 0, meaning no reading.
    EXPECT_EQ(Entry(0xB0, 0xA1), 33);            // 啊 a
    EXPECT_EQ(Entry(0xB0, 0xB2), 26);            // 安 an
    EXPECT_EQ(Entry(0xB0, 0xCB), Code(4, 33));   // 八 ba
    EXPECT_EQ(Entry(0xD6, 0xD0), Code(1, 40));   // 中 zhong
    EXPECT_EQ(Entry(0xC5, 0xAE), Code(10, 55));  // 女 nu
    EXPECT_EQ(Entry(0xC2, 0xD4), Code(11, 48));  // 略 lue
    EXPECT_EQ(Entry(0xB6, 0xF9), 30);            // 儿 er
    EXPECT_EQ(Entry(0xD8, 0xBC), 0);

    struct Poly {
        uint8_t lead, trail;
        int record;
        uint16_t codes[3];
    };
    const Poly polys[] = {
        {0xB0, 0xD2, 3, {Code(5, 33), Code(4, 33), 0}},                 // 耙 pa ba
        {0xB3, 0xA4, 27, {Code(2, 24), Code(1, 24), 0}},                // 长 chang zhang
        {0xD0, 0xD0, 257, {Code(17, 39), Code(14, 24), Code(14, 25)}},  // 行 xing hang heng
    };
    for (const Poly& p : polys) {
        const uint16_t e = Entry(p.lead, p.trail);
        // Bit 15 says that the other 15 bits are a record number. The two assertions end the test
        // before a wrong entry could be used as an index outside PolyphoneTable.
        ASSERT_TRUE(e & 0x8000);
        const int k = e & 0x7FFF;
        ASSERT_LT(k, PolyphoneCount);
        EXPECT_EQ(k, p.record) << std::hex << int(p.lead) << int(p.trail);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(PolyphoneTable[k][i], p.codes[i]) << int(p.lead) << " " << i;
    }
}

TEST(IndexPinyinTables, Shape) {
    // One record per character with several readings in use today; a reading
    // only an old or rare source lists does not make one.
    EXPECT_EQ(PolyphoneCount, 480);
    int three = 0;
    // Unused reading slots hold 0, so a nonzero third slot marks a character with three readings.
    for (int k = 0; k < PolyphoneCount; ++k) three += PolyphoneTable[k][2] != 0;
    EXPECT_EQ(three, 27);
}

TEST(IndexPinyinTables, EverydayCharactersSortByTheirMainReading) {
    struct Case {
        const char* ch;  // one GB2312 character
        uint16_t code;   // the reading it sorts by
        bool several;    // has a polyphone record
    };
    const Case cases[] = {
        {"地", Code(8, 54), true},    // di, not de
        {"了", Code(11, 43), true},   // liao, not le
        {"似", Code(21, 54), true},   // si, not shi
        {"卜", Code(4, 55), true},    // bu, not bo
        {"剥", Code(4, 28), true},    // bao, not bo
        {"削", Code(17, 43), true},   // xiao, not xue
        {"著", Code(1, 55), true},    // zhu, not zhe
        {"拓", Code(9, 53), true},    // tuo, not ta
        {"炔", Code(16, 48), true},   // que, not gui
        {"帧", Code(1, 31), true},    // zhen, not zheng
        {"蹒", Code(5, 26), false},   // pan, not man
        {"还", Code(14, 27), true},   // hai, not huan, where GB2312 files it
        {"着", Code(1, 35), true},    // zhe, not zhuo
        {"什", Code(3, 31), true},    // shen, not shi
        {"曾", Code(20, 25), true},   // ceng, not zeng
        {"的", Code(8, 35), true},    // de
        {"得", Code(8, 35), true},    // de
        {"重", Code(1, 40), true},    // zhong
        {"种", Code(1, 40), true},    // zhong
        {"乐", Code(11, 35), true},   // le
        {"和", Code(14, 35), true},   // he
        {"差", Code(2, 33), true},    // cha
        {"便", Code(4, 44), true},    // bian
        {"觉", Code(15, 48), true},   // jue
        {"数", Code(3, 55), true},    // shu
        {"朝", Code(2, 28), true},    // chao
        {"参", Code(20, 26), true},   // can
        {"都", Code(8, 29), true},    // dou
        {"大", Code(8, 33), true},    // da
        {"调", Code(8, 43), true},    // diao
        {"弹", Code(8, 26), true},    // dan
        {"藏", Code(20, 24), true},   // cang
        {"传", Code(2, 42), true},    // chuan
        {"降", Code(15, 37), true},   // jiang
        {"给", Code(12, 32), true},   // gei
        {"好", Code(14, 28), false},  // hao: its readings differ only in tone
        {"为", Code(23, 32), false},  // wei (w + ei)
        {"中", Code(1, 40), false},   // zhong
        {"少", Code(3, 28), false},   // shao
        {"处", Code(2, 55), false},   // chu
    };
    for (const Case& c : cases) {
        const auto* b = reinterpret_cast<const uint8_t*>(c.ch);
        // Entry needs exactly one double-byte character. If the literals were built as UTF-8, each
        // would have three bytes and the table would be read at a wrong position, so the test
        // stops here instead.
        ASSERT_EQ(std::strlen(c.ch), 2u) << c.ch;
        const uint16_t e = Entry(b[0], b[1]);
        EXPECT_EQ(bool(e & 0x8000), c.several) << std::hex << int(b[0]) << int(b[1]);
        // Both kinds of entry are brought to one code: a plain entry is the code, and a marked one
        // leads to the first reading of its record.
        const uint16_t first = (e & 0x8000) ? PolyphoneTable[e & 0x7FFF][0] : e;
        EXPECT_EQ(first, c.code) << std::hex << int(b[0]) << int(b[1]);
        // The stored pair of a pinyin key says the same.
        const std::string pair{char(0xB0 + (c.code & 0xFF)), char(0xB0 + (c.code >> 8))};
        // This takes the path through DbNormaliseKey as well as the table. For di, Code(8, 54)
        // must be stored as 0xB8 0xE6.
        EXPECT_EQ(Stored(c.ch, 2, 1, 0), pair) << std::hex << int(b[0]) << int(b[1]);
    }
}

TEST(IndexPinyinTables, ZeroPositionsAndWellFormedEntries) {
    std::set<std::pair<int, int>> zero;
    for (int t = 0xFA; t <= 0xFE; ++t) zero.insert({0xD7, t});
    const std::vector<std::pair<int, std::vector<int>>> listed = {
        {0xD8, {0xBC, 0xCE, 0xD6, 0xE7, 0xE9}}, {0xD9, {0xE8, 0xEF, 0xFB}}, {0xDA, {0xA2, 0xA5, 0xE0, 0xE2}},
        {0xDB, {0xC8, 0xC9}}, {0xDC, {0xB3}}, {0xDE, {0xC3, 0xD0}}, {0xDF, {0xBC}}, {0xE1, {0xEA, 0xEB}},
        {0xE2, {0xBA, 0xBB, 0xE0}}, {0xE3, {0xDC, 0xDF}}, {0xE5, {0xB2, 0xC1, 0xE6, 0xF8}}, {0xE6, {0xF9}},
        {0xEB, {0xB6}}, {0xEC, {0xE1, 0xEA}}, {0xED, {0xB1}}, {0xEE, {0xC4}}, {0xF0, {0xDA}},
        {0xF1, {0xC2}}, {0xF2, {0xAE}},
    };
    for (const auto& [lead, trails] : listed)
        for (int t : trails) zero.insert({lead, t});
    // A set swallows duplicates, so the size shows that the five positions at the end of row 0xD7
    // and the 38 listed ones are all distinct.
    ASSERT_EQ(zero.size(), 43u);

    // Initials use 1 to 23 and finals 24 to 55, so the two ranges cannot be confused. A code with
    // bit 15 set has a high byte of at least 128 and fails too, so a record cannot refer to
    // another record.
    auto wellFormed = [](uint16_t code) {
        const int low = code & 0xFF, high = code >> 8;
        if (high == 0) return low >= 1 && low <= 55;  // no initial, or a nasal filed under its initial
        return low >= 1 && low <= 23 && high >= 24 && high <= 55;
    };
    std::vector<bool> used(size_t(PolyphoneCount), false);
    for (int lead = 0xB0; lead <= 0xF7; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const uint16_t e = Entry(uint8_t(lead), uint8_t(trail));
            if (zero.count({lead, trail})) {
                EXPECT_EQ(e, 0) << std::hex << lead << trail;
                continue;
            }
            ASSERT_NE(e, 0) << std::hex << lead << trail;
            if (e & 0x8000) {
                const int k = e & 0x7FFF;
                ASSERT_LT(k, PolyphoneCount);
                // A record belongs to one character. Together with the numbering check below,
                // which ends at PolyphoneCount, this leaves no record shared and none unused.
                EXPECT_FALSE(used[size_t(k)]) << "record " << k << " used twice";
                used[size_t(k)] = true;
                EXPECT_TRUE(wellFormed(PolyphoneTable[k][0]));
                EXPECT_TRUE(wellFormed(PolyphoneTable[k][1])) << "a record holds two readings at least";
                EXPECT_TRUE(PolyphoneTable[k][2] == 0 || wellFormed(PolyphoneTable[k][2]));
            } else {
                EXPECT_TRUE(wellFormed(e)) << std::hex << lead << trail;
            }
        }
    }
    // Records are numbered in the order of their characters' code positions.
    int expected = 0;
    for (int i = 0; i < kPinyinRows * kPinyinRowLength; ++i) {
        if (PinyinSortTable[i] & 0x8000) {
            EXPECT_EQ(PinyinSortTable[i] & 0x7FFF, expected);
            ++expected;
        }
    }
    EXPECT_EQ(expected, PolyphoneCount);
}

TEST(IndexPinyinTables, ChineseSortsByPronunciation) {
    // By initial number first (zh 1, ch 2, b 4), then syllables without an
    // initial by final number (an 26, a 33), then the stored characters
    // of rows above the Chinese ones.
    const IndexDesc d = TextDesc(2, 1, 0);
    // The first bytes rise along the list: 0xB1, 0xB2 and 0xB4 for the initials, then 0xCA and
    // 0xD1 for an and a. The highest initial, 23, gives 0xC7 and the lowest final, 24, gives 0xC8,
    // so syllables without an initial follow all others. 0xF8 is above the Chinese rows and is
    // stored unchanged.
    const char* inOrder[] = {"中", "长", "八", "安", "啊", "\xF8\xA1"};
    for (size_t i = 0; i + 1 < std::size(inOrder); ++i) {
        // Each key has its own output buffer because both stored forms are needed at once; a
        // shared one would let the second call overwrite the first.
        std::vector<uint8_t> oa, ob;
        const std::vector<uint8_t> a = TextKey(inOrder[i], 2), b = TextKey(inOrder[i + 1], 2);
        const uint8_t* sa = DbNormaliseKey(a.data(), oa, d);
        const uint8_t* sb = DbNormaliseKey(b.data(), ob, d);
        EXPECT_EQ(DbCompareKeys(sa, sb, d), -1) << "position " << i;
    }
}
