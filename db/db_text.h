// Code page 936 text helpers of the engine: the name comparison and the path
// routines that never take the second byte of a double-byte character for a
// separator or a dot.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

inline bool DbIsLeadByte(unsigned char c) {
    return c >= 0x80;
}

// The name comparison: single-byte letters and double-byte letters
// (full-width Latin, Greek and Cyrillic) compare after upper-casing, every
// other byte unchanged.  Answers <0, 0 or >0.
int DbNameCompare(std::string_view a, std::string_view b);
inline bool DbNameEqual(std::string_view a, std::string_view b) {
    return DbNameCompare(a, b) == 0;
}

// Position (0-based) of the first / last single-byte character ch, or -1.
int MbcsFindChar(std::string_view text, char ch);
int MbcsFindLastChar(std::string_view text, char ch);

// Path routines; the folder separator is the platform's.
void AddDefaultExtension(std::string& path, std::string_view extension);
void ReplaceExtension(std::string& path, std::string_view extension);
void StripFolder(std::string& path);
void StripExtension(std::string& path);

// The name rule for field names and aliases.
bool DbIsValidName(std::string_view name);
