/*
 * Handles names and paths in code page 936 by walking a text from its start, one character at a
 * time, so that a trail byte is never mistaken for a letter, dot or separator. The name comparison
 * folds each character to upper case before comparing codes. The path routines share the forward
 * search for the last separator and the last dot, and a dot counts as the start of an extension
 * only when it lies after the last separator.
 */
#include "db/db_text.h"

namespace {

// Upper-case form of one character (a single byte, or a lead byte and its
// trail byte as lead * 256 + trail).
unsigned UpperChar(unsigned c) {
    if (c < 0x100) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    if (c >= 0xA3E1 && c <= 0xA3FA) return c - 0x20;  // full-width Latin
    if (c >= 0xA6C1 && c <= 0xA6D8) return c - 0x20;  // Greek
    // The small Cyrillic letters lie 0x30 above the capitals, not 0x20 as in the other alphabets:
    // 0xA7D1 becomes 0xA7A1.
    if (c >= 0xA7D1 && c <= 0xA7F1) return c - 0x30;  // Cyrillic
    return c;
}

// The next character of a text at i; i moves past it.  A lead byte at the end
// of the text stands alone.
unsigned NextChar(std::string_view s, size_t& i) {
    // Plain char may be signed, so without the cast a byte such as 0xA3 would widen to a huge
    // number and miss the ranges in UpperChar.
    unsigned c = static_cast<unsigned char>(s[i++]);
    if (DbIsLeadByte(static_cast<unsigned char>(c)) && i < s.size()) {
        c = c << 8 | static_cast<unsigned char>(s[i++]);
    }
    return c;
}

}  // namespace

// Compares character codes, so a single-byte character sorts before a double-byte one. "ab"
// against "AC" gives -1, because the first letters fold to the same code and 0x42 is below 0x43.
int DbNameCompare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned x = UpperChar(NextChar(a, i));
        unsigned y = UpperChar(NextChar(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    // One text is a prefix of the other, and the longer one is the greater.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The result is a byte offset, not a count of characters. The search ends at a zero byte or at a
// double-byte character that is cut short.
int MbcsFindChar(std::string_view text, char ch) {
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        if (DbIsLeadByte(static_cast<unsigned char>(text[i]))) {
            if (i + 1 >= text.size() || text[i + 1] == 0) return -1;
            ++i;
            continue;
        }
        if (text[i] == ch) return int(i);
    }
    return -1;
}

// Scans forward although the last match is wanted: read from the end, a byte such as 0x5C could be
// a character of its own or the second half of one.
int MbcsFindLastChar(std::string_view text, char ch) {
    int last = -1;
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
        if (DbIsLeadByte(static_cast<unsigned char>(text[i]))) {
            if (i + 1 >= text.size() || text[i + 1] == 0) break;
            ++i;
            continue;
        }
        if (text[i] == ch) last = int(i);
    }
    return last;
}

void AddDefaultExtension(std::string& path, std::string_view extension) {
    if (path.empty()) return;
    const int b = MbcsFindLastChar(path, plat::kPathSeparator);
    const int d = MbcsFindLastChar(path, '.');
    // A dot in a folder name does not count. With / as the separator, "a.b/c" has its dot at 1 and
    // the separator at 3, so the extension is still added.
    if (d == -1 || d <= b) {
        path += '.';
        path += extension;
    } else if (size_t(d) == path.size() - 1) {
        // The name ends in a dot, so only the extension is missing: "c." becomes "c.ext". A name
        // that has an extension is left alone.
        path += extension;
    }
}

// The extension is passed without its dot. Unlike AddDefaultExtension, an empty path is not left
// empty but becomes the dot and the extension.
void ReplaceExtension(std::string& path, std::string_view extension) {
    const int b = MbcsFindLastChar(path, plat::kPathSeparator);
    const int d = MbcsFindLastChar(path, '.');
    if (d != -1 && d > b) path.resize(size_t(d));
    path += '.';
    path += extension;
}

void StripFolder(std::string& path) {
    const int b = MbcsFindLastChar(path, plat::kPathSeparator);
    // A path that ends in a separator becomes empty.
    if (b >= 0) path.erase(0, size_t(b) + 1);
}

void StripExtension(std::string& path) {
    const int b = MbcsFindLastChar(path, plat::kPathSeparator);
    const int d = MbcsFindLastChar(path, '.');
    if (d != -1 && d > b) path.resize(size_t(d));
}

bool DbIsValidName(std::string_view name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if ((first >= '0' && first <= '9') || first == '.') return false;
    size_t i = 0;
    bool atFirst = true;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            if (!ok) return false;
            ++i;
            atFirst = false;
            continue;
        }
        if (i + 1 >= name.size()) return false;  // a lead byte without its second byte
        const unsigned char t = static_cast<unsigned char>(name[i + 1]);
        const unsigned code = unsigned(c) << 8 | t;
        // A full-width digit is refused only as the first character, like its ASCII counterpart:
        // bytes A3 B1 41 fail, while 41 A3 B1 pass.
        if (atFirst && code >= 0xA3B0 && code <= 0xA3B9) return false;
        bool ok = false;
        if (code >= 0xA3B0 && code <= 0xA3B9) ok = true;        // full-width digit
        else if (code >= 0xA3C1 && code <= 0xA3DA) ok = true;   // full-width capital
        else if (code >= 0xA3E1 && code <= 0xA3FA) ok = true;   // full-width small
        else if (code == 0xA3DF) ok = true;                     // full-width low line
        else if (c >= 0x81 && c <= 0xA0) ok = true;             // Chinese characters
        else if (c >= 0xAA) ok = true;                          // Chinese characters
        else if (c == 0xA4 && t >= 0xA1 && t <= 0xF3) ok = true; // hiragana
        else if (c == 0xA5 && t >= 0xA1 && t <= 0xF6) ok = true; // katakana
        else if (code == 0xA960) ok = true;                     // prolonged sound mark
        if (!ok) return false;
        i += 2;
        atFirst = false;
    }
    return true;
}
