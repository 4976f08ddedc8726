/*
 * Finds and stores single settings by splitting an INI file into lines and classing each as a
 * section header or a key. Reading stops at the first match; writing loads the same lines, changes
 * or adds one entry and rewrites the whole file, so comments and the order of the other lines
 * survive. No state is kept between calls, so each one goes back to the disk. The settings variant
 * makes the folder first, because opening the output file needs it.
 */
#include "platform/ini.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/system.h"

namespace plat {

namespace {

// Neither a space nor a tab can be the second byte of a code page 936 character, so cutting at
// these bytes never splits one.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Case-insensitive for ASCII letters; the second byte of a double-byte
// character is compared as it is.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80) {
            // The second byte may have the value of a letter: 0x61 and 0x41 after the same first
            // byte are two different characters, and folding case would merge them. A high byte
            // with nothing after it makes the names unequal.
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

struct Line {
    std::string text;  // without its line end
    // Kept per line so that a file with mixed line ends is written back as it was.
    bool crlf = true;
};

bool ReadLines(const std::string& file, std::vector<Line>& lines) {
    std::ifstream in(SystemFileName(file), std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    size_t i = 0;
    while (i < all.size()) {
        size_t j = all.find('\n', i);
        Line line;
        if (j == std::string::npos) {
            line.text = all.substr(i);
            // A last line without a line end is marked CRLF, so an entry added after it starts on
            // its own line.
            line.crlf = true;
            i = all.size();
        } else {
            line.text = all.substr(i, j - i);
            i = j + 1;
            line.crlf = false;
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.crlf = true;
            }
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// The section name of a "[name]" line, or nothing.
bool SectionOf(const std::string& text, std::string& name) {
    std::string t = Trim(text);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// The key and value of a "key=value" line, or nothing.
bool KeyOf(const std::string& text, std::string& key, std::string& value) {
    std::string t = Trim(text);
    if (t.empty() || t[0] == ';') return false;
    size_t eq = t.find('=');
    // The first equals sign splits the line, so a=b=c gives key a and value b=c.
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

}  // namespace

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key) {
    std::vector<Line> lines;
    if (!ReadLines(file, lines)) return {};
    bool inSection = false;
    for (const auto& line : lines) {
        std::string name, k, v;
        if (SectionOf(line.text, name)) {
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && KeyOf(line.text, k, v) && SameName(k, key)) {
            // The size check keeps a lone quote mark, which is front and back at once, from being
            // cut.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return {};
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    std::vector<Line> lines;
    ReadLines(file, lines);
    int sectionLine = -1, lastInSection = -1, keyLine = -1;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, k, v;
        if (SectionOf(lines[i].text, name)) {
            if (inSection) break;
            inSection = SameName(name, section);
            if (inSection) {
                sectionLine = int(i);
                lastInSection = int(i);
            }
            continue;
        }
        if (!inSection) continue;
        // Blank lines do not move the insertion point, so a new key lands before the gap between
        // sections. With the header at 0, a=1 at 1, a blank at 2 and the next header at 3, it goes
        // in at 2.
        if (!Trim(lines[i].text).empty()) lastInSection = int(i);
        if (KeyOf(lines[i].text, k, v) && SameName(k, key)) {
            keyLine = int(i);
            break;
        }
    }
    Line entry{key + "=" + value, true};
    if (keyLine >= 0) {
        entry.crlf = lines[size_t(keyLine)].crlf;
        lines[size_t(keyLine)] = entry;
    } else if (sectionLine >= 0) {
        lines.insert(lines.begin() + lastInSection + 1, entry);
    } else {
        lines.push_back(Line{"[" + section + "]", true});
        lines.push_back(entry);
    }
    std::ofstream out(SystemFileName(file), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& line : lines) {
        out << line.text << (line.crlf ? "\r\n" : "\n");
    }
    return bool(out);
}

bool WriteSettingsString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string file = SettingsFilePath();
    const size_t cut = file.rfind(kPathSeparator);
    if (cut != std::string::npos && cut > 0) {
        // The folder and every missing folder above it.
        const std::filesystem::path folder = SystemFileName(file.substr(0, cut));
        std::error_code error;
        // An error here is not decisive: the check below accepts the folder if it is there,
        // whoever made it.
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder, error)) return false;
    }
    return WriteIniString(file, section, key, value);
}

}  // namespace plat
