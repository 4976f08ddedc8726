/*
 * Turns a picture name into a premultiplied ARGB image. LoadPicture first looks in one
 * process-wide cache; on a miss it hands the installed source's bytes to DecodePng and stores the
 * outcome, a null image included, so a failed name is not asked for again until SetPictureSource
 * empties the cache.
 */
#include "runtime/pictures.h"

#include <map>
#include <string>

#include <png.h>

namespace rt {

namespace {

// No picture of this program comes near this; larger claims are refused
// before any memory is set aside for them.
constexpr png_uint_32 kMaxSide = 8192;

struct PictureStore {
    PictureSource Source;
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, QImage, std::less<>> Decoded;
};

PictureStore& Store() {
    static PictureStore store;
    return store;
}

}  // namespace

void SetPictureSource(PictureSource source) {
    Store().Source = std::move(source);
    Store().Decoded.clear();
}

QImage DecodePng(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return {};
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return {};
    }
    // RGBA bytes in memory order, whatever the machine's byte order.
    image.format = PNG_FORMAT_RGBA;
    QImage out(int(image.width), int(image.height), QImage::Format_RGBA8888);
    if (out.isNull()) {
        png_image_free(&image);
        return {};
    }
    // The row stride is passed in bytes, which fits because this format has one-byte components; a
    // failure here drops the partly filled image.
    if (!png_image_finish_read(&image, nullptr, out.bits(), png_int_32(out.bytesPerLine()), nullptr)) {
        png_image_free(&image);
        return {};
    }
    png_image_free(&image);
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage LoadPicture(std::string_view name) {
    PictureStore& store = Store();
    if (name.empty()) return {};
    auto it = store.Decoded.find(name);
    if (it != store.Decoded.end()) return it->second;
    QImage image;
    if (store.Source) image = DecodePng(store.Source(name));
    store.Decoded.emplace(std::string(name), image);
    return image;
}

}  // namespace rt
