// Reading and writing one key of an INI file, as the platform's profile
// functions do: sections and keys match without regard to the case of ASCII
// letters, blanks around names and values are ignored, a value enclosed in
// double quotes loses them.  Texts are code page 936 bytes.
#pragma once

#include <string>

namespace plat {

// The key's value; the empty text when the file, the section or the key is
// missing.
std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key);

// Stores the value, adding the section or the key where they are missing and
// creating the file in an existing folder.  The folder is never created.
bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);

// Stores the value in the program's settings file (SettingsFilePath), first
// making the file's folder and the folders above it where they are missing.
// Answers whether the value was stored.
bool WriteSettingsString(const std::string& section, const std::string& key, const std::string& value);

}  // namespace plat
