// The ledger's conversions between texts and numbers, and its text helpers.
// Texts are code page 936 bytes.
#pragma once

#include <string>
#include <string_view>

// Text to number: full-width digits are folded to half-width first; then a
// leading decimal number is read (blanks before it are skipped); a text
// without one gives 0.  "inf", "-inf" and "nan" read back as what the number
// texts show for them.  A number beyond the range of a double reads as the C
// library reads it: too large gives plus or minus infinity, too small zero.
double TextToNumber(std::string_view text);

// Number to text: "%.13g".
std::string NumberToText(double value);
// Integer to text: "%d".
std::string IntToText(int value);

// Two decimals, half away from zero after adding 1e-12; 0, undefined values
// and infinities stay as they are.
double Dec2(double x);

// A computed figure as the grid shows it: "%.13g", or the empty text for a
// value that is no finite number (a figure that cannot be computed).
std::string FigureText(double value);
// The number of a figure's text as sums and saves take it: text to number,
// with what is no finite number taken as 0, as an empty cell is.
double FigureValue(std::string_view text);
// The value itself when it is a finite number, else 0.
double FiniteOrZero(double value);

// Today's date as "%d年%d月%d日".
std::string TodayText();
std::string DateText(int year, int month, int day);

// The first min(length, n) bytes.
std::string LeftPart(std::string_view text, int n);
// At most n bytes from the 1-based byte position start on.
std::string MiddlePart(std::string_view text, int start, int n);

// The kind of a table name: its last 8 bytes, or the whole name when shorter.
std::string TableKindOf(std::string_view tableName);
// The table name without its kind.
std::string VehicleNameOf(std::string_view tableName);
