/*
 * Serves a program whose texts are code page 936 on a system whose file names are UTF-8. A path is
 * converted on its way into a system call and converted back on the way out. Both directions
 * return pure ASCII unchanged and send the rest through a Converter kept per thread. The tick
 * source and the settings path are process-wide and unlocked, so they are to be set before other
 * threads read them.
 */
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

uint32_t (*g_tickSource)() = nullptr;

uint32_t SystemTicks() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Cutting to 32 bits makes the counter wrap. An unsigned difference stays right across one
    // wrap: from 0xFFFFFFFB to 5 it is 10.
    return uint32_t(ms);
}

// One conversion descriptor per direction and thread.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    // A copy would close the same descriptor a second time in its destructor.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the whole input.  With `replacement` set, an input sequence
    // that cannot be converted becomes that byte and conversion goes on;
    // otherwise the conversion fails.
    std::optional<std::string> Run(std::string_view in, int replacement, size_t skipOnError) {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        // The descriptor is reused, so any state left by an earlier run, such as one that failed
        // halfway, is cleared first.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(in.size() * 2 + 8);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        size_t used = 0;
        while (srcLeft > 0) {
            // Worked out anew in each round, because a resize may have moved the buffer. iconv
            // itself advances src and srcLeft, so a retry continues where the last round stopped.
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            used = size_t(dst - out.data());
            if (r != size_t(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // A negative replacement means strict conversion: the partial output is dropped.
            if (replacement < 0) return std::nullopt;
            // EILSEQ or EINVAL: skip one character of the input.
            size_t skip = skipOnError;
            if (skipOnError == 0) {
                // UTF-8 input: skip one whole sequence.
                unsigned char c = static_cast<unsigned char>(*src);
                // The lead byte gives the length, so a three-byte Thai character (lead byte 0xE0)
                // becomes one replacement byte, not three.
                skip = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            }
            // A sequence cut off at the end of the input may be shorter than its lead byte says;
            // without this limit srcLeft would wrap around to a huge count.
            if (skip > srcLeft) skip = srcLeft;
            src += skip;
            srcLeft -= skip;
            // iconv may have stopped with the buffer full, so room is made before the replacement
            // is stored.
            if (used + 1 >= out.size()) out.resize(out.size() * 2);
            out[used++] = char(replacement);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t m_cd;
};

Converter& GbkToUtf8Converter() {
    thread_local Converter c("UTF-8", "GBK");
    return c;
}

Converter& Utf8ToGbkConverter() {
    thread_local Converter c("GBK", "UTF-8");
    return c;
}

// ASCII bytes are the same in both encodings, so callers return such text, the empty one included,
// without needing a descriptor.
bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Holds the path set by a test as well as the one SettingsFilePath works out; empty means not
// determined yet.
std::string& SettingsOverride() {
    static std::string path;
    return path;
}

}  // namespace

uint32_t GetTickCount() {
    return g_tickSource ? g_tickSource() : SystemTicks();
}

void Sleep(uint32_t milliseconds) {
    struct timespec ts {};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // When a signal interrupts the wait, nanosleep leaves the remaining time in ts, so the loop
    // sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SetTickSourceForTesting(uint32_t (*source)()) {
    g_tickSource = source;
}

double CurrentDateTime() {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    // Days from 30 December 1899 to the civil date, by the proleptic
    // Gregorian calendar.
    auto daysFromCivil = [](int y, unsigned m, unsigned d) {
        // Years are counted from March, which puts the leap day at the end: 1 March is day 0 and 1
        // January day 306 of the year before.
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + int(doe) - 719468;  // days since 1970-01-01
    };
    const int epoch1899 = daysFromCivil(1899, 12, 30);
    int days = daysFromCivil(lt.tm_year + 1900, unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday)) - epoch1899;
    double seconds = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec;
    // The time of day is the fraction: 1 January 1970, 18:00, gives 25569 + 64800 / 86400 =
    // 25569.75.
    return days + seconds / 86400.0;
}

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    return GbkToUtf8Converter().Run(gbk, -1, 1);
}

std::string GbkToUtf8Lossy(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    // With a replacement given, Run fails only when the descriptor could not be opened; the answer
    // is then empty.
    auto r = GbkToUtf8Converter().Run(gbk, '?', 1);
    return r ? *r : std::string();
}

std::string Utf8ToGbk(std::string_view utf8, char replacement) {
    if (IsAscii(utf8)) return std::string(utf8);
    // The cast matters where char is signed: the byte 0xFF would arrive as -1, which Run takes as
    // a request for strict conversion.
    auto r = Utf8ToGbkConverter().Run(utf8, static_cast<unsigned char>(replacement), 0);
    return r ? *r : std::string();
}

void SecureFill(void* bytes, size_t n, uint8_t fill) {
    // Stores through a volatile pointer are never dropped as dead.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) p[i] = fill;
}

std::string SystemFileName(const std::string& gbkPath) {
    auto r = GbkToUtf8(gbkPath);
    return r ? *r : gbkPath;
}

std::string GetCurrentDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return Utf8ToGbk(buf.data());
}

bool SetCurrentDirectory(const std::string& path) {
    return chdir(SystemFileName(path).c_str()) == 0;
}

// Works on the text alone: the path need not exist and symbolic links are not followed. In the
// folder /home/a, "../b/./c/" becomes "/home/b/c/".
std::string GetFullPathName(const std::string& path) {
    std::string whole;
    if (!path.empty() && path[0] == kPathSeparator) {
        whole = path;
    } else {
        whole = GetCurrentDirectory();
        whole += kPathSeparator;
        whole += path;
    }
    // Take the path apart at its separators and drop "." and "..".  A slash
    // is never the second byte of a code page 936 character.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= whole.size()) {
        size_t j = whole.find(kPathSeparator, i);
        if (j == std::string::npos) j = whole.size();
        std::string part = whole.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    std::string full;
    for (const auto& p : parts) {
        full += kPathSeparator;
        full += p;
    }
    if (full.empty()) full = kPathSeparatorText;
    // A trailing separator of the input is kept, but the root does not get a second one.
    if (!path.empty() && path.back() == kPathSeparator && full.back() != kPathSeparator) full += kPathSeparator;
    return full;
}

std::string GetProgramDirectory() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return GetCurrentDirectory();
    // readlink adds no terminating zero, so the length it returned bounds the text.
    std::string exe(buf.data(), size_t(n));
    size_t cut = exe.rfind(kPathSeparator);
    std::string dir = cut == std::string::npos ? std::string() : exe.substr(0, cut);
    return Utf8ToGbk(dir);
}

const std::string& SettingsFilePath() {
    std::string& path = SettingsOverride();
    // Worked out once and then kept: later changes of the environment have no effect unless the
    // path is set to empty again.
    if (path.empty()) {
        // One fixed file per user: $XDG_CONFIG_HOME/tavo/config.ini, else
        // ~/.config/tavo/config.ini.  WriteSettingsString makes the folder
        // when the first setting is written.
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        std::string base;
        // Only an absolute value counts; a relative one is passed over like a missing one.
        if (xdg && *xdg == '/') {
            base = xdg;
        } else {
            const char* home = std::getenv("HOME");
            base = std::string(home && *home ? home : "") + "/.config";
        }
        path = Utf8ToGbk(base + "/tavo/config.ini");
    }
    return path;
}

void SetSettingsFilePathForTesting(const std::string& path) {
    SettingsOverride() = path;
}

}  // namespace plat
