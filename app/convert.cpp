/*
 * Converts between the ledger's code page 936 texts and doubles, and builds its dates and name
 * parts. TextToNumber works in stages: it folds digits, skips blanks, finds where the number ends
 * and parses only that stretch, turning to DecimalExponent when the result does not fit a double.
 * FigureText and FigureValue wrap the two directions, so that a figure without a finite value
 * shows as empty and counts as 0.
 */
#include "app/convert.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// The power of ten of the first nonzero digit of a decimal number text
// (digits, an optional fraction and an optional exponent, no sign): 0 for
// "1" to "9.9", 2 for "123", -1 for "0.5"; INT64_MIN when no digit is
// nonzero.  A huge exponent saturates instead of overflowing.
int64_t DecimalExponent(std::string_view number) {
    auto digit = [&](size_t i) { return i < number.size() && number[i] >= '0' && number[i] <= '9'; };
    size_t i = 0;
    while (digit(i)) ++i;
    const size_t intDigits = i;
    bool found = false;
    int64_t power = 0;
    for (size_t k = 0; k < intDigits && !found; ++k) {
        if (number[k] != '0') {
            power = int64_t(intDigits - 1 - k);
            found = true;
        }
    }
    if (i < number.size() && number[i] == '.') {
        ++i;
        // The first place after the point is -1. In "0.05e3" the 5 sets the power to -2 and the
        // exponent below lifts it to 1, the power of 50.
        for (int64_t place = -1; digit(i); ++i, --place) {
            if (!found && number[i] != '0') {
                power = place;
                found = true;
            }
        }
    }
    if (!found) return INT64_MIN;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool minus = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        int64_t e = 0;
        for (; digit(i); ++i) {
            // Past 2^40 further digits are consumed but no longer added, so e stays below 1.2e13
            // and cannot overflow.
            if (e < (int64_t(1) << 40)) e = e * 10 + (number[i] - '0');
        }
        power += minus ? -e : e;
    }
    return power;
}

}  // namespace

double TextToNumber(std::string_view text) {
    // Fold full-width digits (A3B0 .. A3B9) to their half-width forms.
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A two-byte character is taken as a pair, so that its second byte is not mistaken for the
        // first byte of a full-width digit. A lone high byte at the end is copied as it is.
        if (c >= 0x80 && i + 1 < text.size()) {
            const unsigned char t = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xA3 && t >= 0xB0 && t <= 0xB9) s += char('0' + (t - 0xB0));
            else {
                s += char(c);
                s += char(t);
            }
            ++i;
            continue;
        }
        s += char(c);
    }

    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const bool negative = start < s.size() && s[start] == '-';
    if (s.compare(i, 3, "inf") == 0) return negative ? -INFINITY : INFINITY;
    if (s.compare(i, 3, "nan") == 0) return NAN;
    const size_t digitsStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    bool anyDigit = i > digitsStart;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t fracStart = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        anyDigit = anyDigit || i > fracStart;
    }
    if (!anyDigit) return 0.0;
    // An exponent counts only when it has a digit: "5e" and "5e+" read as 5, "5e2" as 500.
    size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const size_t expStart = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > expStart) end = j;
    }
    // The number part is plain ASCII now; read it without regard to the
    // locale the toolkit may have set.
    size_t from = start;
    // from_chars accepts a leading minus but no plus; with the plus left in, the parse would fail
    // and give 0.
    if (s[from] == '+') ++from;
    double value = 0.0;
    const auto result = std::from_chars(s.data() + from, s.data() + end, value);
    // One error code covers both too large and too small, and value is left untouched, so the text
    // decides: "1e400" has power 400 and gives infinity, "-1e-400" has power -400 and gives a
    // negative zero.
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: an infinity when the number is at
        // least 1 in size, else a zero, signed as the text is.
        const bool huge = DecimalExponent(std::string_view(s).substr(digitsStart, end - digitsStart)) >= 0;
        value = huge ? HUGE_VAL : 0.0;
        if (negative) value = -value;
    }
    return value;
}

std::string NumberToText(double value) {
    // "%.13g", in every locale.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
    return std::string(buf, r.ptr);
}

std::string IntToText(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

double Dec2(double x) {
    // A figure divided by zero arrives here as infinity or undefined and has to leave that way, so
    // that FigureText shows it as empty.
    if (x == 0.0 || std::isnan(x) || std::isinf(x)) return x;
    const double a = std::fabs(x);
    // 1.005 * 100 comes out just under 100.5; the small addition lifts it over the half, giving
    // 1.01. Rounding the absolute value makes -1.005 give -1.01.
    const double t = a * 100.0 + 1e-12;
    double k = std::floor(t);
    if (t - k >= 0.5) k += 1.0;
    const double r = k / 100.0;
    return x < 0 ? -r : r;
}

double FiniteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

std::string FigureText(double value) {
    return std::isfinite(value) ? NumberToText(value) : std::string();
}

double FigureValue(std::string_view text) {
    return FiniteOrZero(TextToNumber(text));
}

std::string DateText(int year, int month, int day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d年%d月%d日", year, month, day);
    return buf;
}

std::string TodayText() {
    const time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    return DateText(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

std::string LeftPart(std::string_view text, int n) {
    if (n <= 0) return {};
    return std::string(text.substr(0, size_t(n)));
}

std::string MiddlePart(std::string_view text, int start, int n) {
    // Tested before the subtraction, which would wrap for start 0. Reading "003abc" from 4 with n
    // 200 gives "abc", as substr stops at the end.
    if (start < 1 || n <= 0 || size_t(start) > text.size()) return {};
    return std::string(text.substr(size_t(start) - 1, size_t(n)));
}

std::string TableKindOf(std::string_view tableName) {
    if (tableName.size() <= 8) return std::string(tableName);
    return std::string(tableName.substr(tableName.size() - 8));
}

// Complements TableKindOf: an 11-byte name splits into 3 bytes here and 8 there, while a name of 8
// bytes or fewer is all kind and leaves nothing here.
std::string VehicleNameOf(std::string_view tableName) {
    if (tableName.size() <= 8) return {};
    return std::string(tableName.substr(0, tableName.size() - 8));
}
