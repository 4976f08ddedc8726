/*
 * Checks how text becomes a number and a number text, how amounts round to two decimals, how
 * figures that cannot be computed are shown, and how dates and table names are put together or
 * cut. Most tests run a table of inputs and print the failing one. They share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/convert.h"

namespace {

TEST(LedgerConvert, TextToNumber) {
    struct Case {
        const char* text;
        double value;
    };
    // Reading stops at the first character that cannot continue the number: "12abc" gives 12, and
    // "1e" gives 1 because no exponent digits follow. Text that starts with no number gives 0.
    const Case cases[] = {
        {"12000", 12000},     {"  7.15", 7.15},     {"-2.5e2", -250},  {"+3", 3},
        {"１２３", 123},       {"１２.５元", 12.5},   {"", 0},           {"abc", 0},
        {"12abc", 12},        {".5", 0.5},          {"5.", 5},         {"1e", 1},
        {"3.5 ", 3.5},        {"12 ", 12},          {"日期", 0},        {"-", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(TextToNumber("inf")));
    // NaN equals nothing, itself included, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(TextToNumber("nan")));
    EXPECT_LT(TextToNumber("-inf"), 0);
}

TEST(LedgerConvert, NumbersBeyondTheDoubleRange) {
    // Read as the C library reads them: too large is an infinity, too small
    // is zero; never a large number read as 0.
    const std::string nines(400, '9');
    struct Case {
        std::string text;
        double value;
    };
    // "0.00" followed by 400 nines is just under 0.01, and e400 lifts it to about 1e398, past the
    // largest double (about 1.8e308).
    const Case cases[] = {
        {"1e400", INFINITY},       {"-1e400", -INFINITY},     {nines, INFINITY},
        {"-" + nines, -INFINITY},  {nines + ".5", INFINITY},  {"0.00" + nines + "e400", INFINITY},
        {"１e400", INFINITY},      {"1e99999999999999999999", INFINITY},
        {"1e-400", 0},             {"-1e-400", 0},            {"0." + std::string(400, '0') + "1", 0},
        {"1e-99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << c.text;
    // -0.0 compares equal to 0, so the loop cannot see a lost sign.
    EXPECT_TRUE(std::signbit(TextToNumber("-1e-400")));
    EXPECT_EQ(TextToNumber("4.9e-324"), 4.9e-324) << "the smallest double is in range";
    EXPECT_EQ(NumberToText(TextToNumber("1e400")), "inf");
    EXPECT_EQ(NumberToText(TextToNumber("-1e400")), "-inf");
}

TEST(LedgerConvert, NumberToText) {
    EXPECT_EQ(NumberToText(0), "0");
    EXPECT_EQ(NumberToText(12.5), "12.5");
    EXPECT_EQ(NumberToText(40), "40");
    EXPECT_EQ(NumberToText(27.97), "27.97");
    EXPECT_EQ(NumberToText(0.1 + 0.2), "0.3");
    // Thirteen significant digits are kept: this number has 14, so it turns to exponent form and
    // loses its final 4.
    EXPECT_EQ(NumberToText(12345678901234.0), "1.234567890123e+13");
    EXPECT_EQ(NumberToText(INFINITY), "inf");
    EXPECT_EQ(TextToNumber(NumberToText(-INFINITY)), -INFINITY);
    EXPECT_EQ(IntToText(-7), "-7");
}

TEST(LedgerConvert, Dec2) {
    struct Case {
        double in, out;
    };
    // The double nearest 2.675 lies slightly below it, yet 2.68 is expected; negative halves round
    // away from zero.
    const Case cases[] = {{2.675, 2.68}, {200 / 7.15, 27.97}, {-2.675, -2.68}, {0.005, 0.01},
                          {0.0049, 0.0}, {1234.5 / 15000, 0.08}, {40, 40}, {0, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Dec2(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isinf(Dec2(INFINITY)));
    EXPECT_TRUE(std::isnan(Dec2(NAN)));
}

// Figures that cannot be computed show empty and count, and are stored,
// as 0.
TEST(LedgerConvert, Figures) {
    EXPECT_EQ(FigureText(27.97), "27.97");
    EXPECT_EQ(FigureText(0), "0");
    for (double v : {double(INFINITY), -double(INFINITY), double(NAN), -double(NAN)}) {
        EXPECT_EQ(FigureText(v), "") << v;
        EXPECT_EQ(FiniteOrZero(v), 0.0) << v;
    }
    EXPECT_EQ(FiniteOrZero(-2.5), -2.5);
    EXPECT_EQ(FigureValue("12.5"), 12.5);
    // "1e400" is read as infinity, so it counts as 0 too.
    for (const char* text : {"inf", "-inf", "nan", "-nan", "1e400", ""}) EXPECT_EQ(FigureValue(text), 0.0) << text;
}

TEST(LedgerConvert, TextParts) {
    EXPECT_EQ(DateText(2026, 1, 5), "2026年1月5日");
    EXPECT_EQ(LeftPart("12 饮酒", 3), "12 ");
    EXPECT_EQ(LeftPart("1", 3), "1");
    // Positions count from 1, and a length past the end takes what is left.
    EXPECT_EQ(MiddlePart("12 饮酒", 4, 200), "饮酒");
    EXPECT_EQ(MiddlePart("12", 4, 200), "");
    EXPECT_EQ(TableKindOf("小车加油记录"), "加油记录");
    EXPECT_EQ(TableKindOf("abc"), "abc");
    EXPECT_EQ(VehicleNameOf("小车加油记录"), "小车");
    // Only the last kind is cut off, so a vehicle may itself bear a kind's name.
    EXPECT_EQ(VehicleNameOf("加油记录加油记录"), "加油记录");
    EXPECT_EQ(VehicleNameOf("加油记录"), "");
}

}  // namespace
