// Pictures by name.  The application installs a source that answers a
// picture's PNG bytes; the runtime decodes them with libpng and keeps the
// decoded images.  A missing or undecodable picture is a null image and
// shows as nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include <QImage>

namespace rt {

using PictureSource = std::function<std::span<const uint8_t>(std::string_view name)>;

// Installs the source (an empty function: none) and forgets decoded images.
void SetPictureSource(PictureSource source);

// A PNG file's bytes decoded into an ARGB image; a null image when the bytes
// are not a PNG file the decoder accepts.
QImage DecodePng(std::span<const uint8_t> bytes);

// The picture of that name; a null image when the source has none.
QImage LoadPicture(std::string_view name);

}  // namespace rt
