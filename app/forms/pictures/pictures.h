// The pictures of the program's windows, embedded in the program as PNG files.
#pragma once
#include <cstddef>
#include <string_view>
struct EmbeddedPicture { const char* Name; const unsigned char* Data; size_t Size; };
// nullptr when there is no picture of that name.
const EmbeddedPicture* FindEmbeddedPicture(std::string_view name);
