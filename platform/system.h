// Clock, paths, text conversion and memory wiping of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The character that separates folders in a path.  Where a Windows path has a
// backslash, this platform has a slash.
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kPathSeparatorText = "/";

// 32-bit millisecond tick counter; wraps after about 49 days.
uint32_t GetTickCount();
void Sleep(uint32_t milliseconds);
// Tests replace the tick source to simulate a wrap; nullptr restores it.
void SetTickSourceForTesting(uint32_t (*source)());

// Local time now as a date-time: days since 30 December 1899, whole seconds.
double CurrentDateTime();

// Full path of a (code page 936) file name: relative names are resolved
// against the current directory, "." and ".." are taken out.
std::string GetFullPathName(const std::string& path);

// Current directory as code page 936 text; empty when it cannot be read.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);

// Folder of the running executable, without a trailing separator.
std::string GetProgramDirectory();

// The settings file of the program (one fixed per-user path; its folder may
// not exist yet).  Tests point it elsewhere with SetSettingsFilePathForTesting.
const std::string& SettingsFilePath();
void SetSettingsFilePathForTesting(const std::string& path);

// Code page 936 <-> UTF-8.  GbkToUtf8 answers nothing for bytes that are not
// code page 936; Utf8ToGbk puts the replacement byte ('?' unless given) for
// each character that code page 936 cannot hold.
std::optional<std::string> GbkToUtf8(std::string_view gbk);
std::string GbkToUtf8Lossy(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8, char replacement = '?');

// Overwrites the n bytes at `bytes` with `fill`, in a way that the compiler
// keeps even when the memory is released right afterwards (for copies of a
// password before they go).
void SecureFill(void* bytes, size_t n, uint8_t fill = 0);

// File names as the operating system takes them (UTF-8); falls back to the
// bytes themselves when they are not code page 936.
std::string SystemFileName(const std::string& gbkPath);

}  // namespace plat
