// The pictures embedded in the program: each one is there under its name, is a
// complete PNG of its size, and the link pictures all differ.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/forms/pictures/pictures.h"

namespace {

struct ExpectedPicture {
    // The loops rely on each row's name being a NUL-terminated string, since it goes to
    // SCOPED_TRACE and EXPECT_STREQ as well as to the lookup.
    const char* name;
    uint32_t width;
    uint32_t height;
    bool transparentCorner;  // an icon: its top left pixel is see-through
};

const ExpectedPicture kExpected[] = {
    {"link2.png", 250, 62, false},  {"link3.png", 250, 62, false},  {"link4.png", 250, 62, false},
    {"link5.png", 250, 62, false},  {"link6.png", 250, 62, false},  {"link7.png", 250, 62, false},
    {"link8.png", 250, 62, false},  {"link9.png", 250, 62, false},  {"link10.png", 250, 62, false},
    {"link11.png", 250, 62, false}, {"link12.png", 250, 62, false}, {"link13.png", 250, 62, false},
    {"banner.png", 1279, 122, false},
    {"paper.png", 91, 72, false},
    {"icon_restore.png", 32, 32, true}, {"icon_help.png", 32, 32, true},    {"icon_exit.png", 32, 32, true},
    {"icon_vehicles.png", 32, 32, true}, {"icon_delete.png", 32, 32, true}, {"icon_compare.png", 32, 32, true},
    {"icon_save.png", 32, 32, true},    {"icon_add.png", 32, 32, true},     {"icon_open.png", 32, 32, true},
    {"icon_new.png", 32, 32, true},     {"app_icon.png", 32, 32, true},
};

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Puts four bytes together with the highest first, the order PNG uses. Each byte is widened before
// the shift, because a promoted int would overflow at `<< 24` for bytes from 0x80 up. Bytes 00 00
// 04 FF give 4 * 256 + 255 = 1279.
uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

TEST(Pictures, EachIsACompletePngOfItsSize) {
    for (const ExpectedPicture& e : kExpected) {
        // Adds the picture's name to every failure in this pass, as the checks below don't print
        // it.
        SCOPED_TRACE(e.name);
        const EmbeddedPicture* picture = FindEmbeddedPicture(e.name);
        ASSERT_NE(picture, nullptr);
        EXPECT_STREQ(picture->Name, e.name);
        // Signature, then the IHDR chunk with width and height.
        ASSERT_GE(picture->Size, 33u);
        EXPECT_EQ(std::memcmp(picture->Data, kSignature, sizeof kSignature), 0);
        // The signature takes bytes 0 to 7 and the chunk length 8 to 11, so the type stands at 12,
        // the width at 16 and the height at 20. The whole IHDR chunk with its checksum ends at
        // byte 33, hence the size check before these reads.
        EXPECT_EQ(std::memcmp(picture->Data + 12, "IHDR", 4), 0);
        EXPECT_EQ(BigEndian32(picture->Data + 16), e.width);
        EXPECT_EQ(BigEndian32(picture->Data + 20), e.height);

        // The whole stream decodes, as the windows will decode it.
        png_image image;
        // libpng wants the structure zeroed and its version set before the read begins.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, picture->Data, picture->Size)) << image.message;
        // Set after the header is read, which fills in the file's own format, and before the
        // buffer is sized. RGBA takes 4 bytes a pixel, so a 32 by 32 icon needs 4096.
        image.format = PNG_FORMAT_RGBA;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
        EXPECT_EQ(image.width, e.width);
        EXPECT_EQ(image.height, e.height);
        // Byte 3 is the alpha of the first pixel, the top left one.
        if (e.transparentCorner) {
            EXPECT_EQ(pixels[3], 0) << "icon without transparency";
        }
    }
}

TEST(Pictures, UnknownNamesAnswerNothing) {
    // These are near misses: numbers just outside 2 to 13, no extension, other case, a trailing
    // space and a folder prefix.
    for (const char* name : {"", "link1.png", "link14.png", "link1", "link2", "LINK2.PNG", "banner.png ", "icons/app_icon.png"}) {
        EXPECT_EQ(FindEmbeddedPicture(name), nullptr) << '"' << name << '"';
    }
}

TEST(Pictures, NameIsMatchedByItsLengthNotByATerminator) {
    const std::string text = "link2.png and more";
    // The view ends at a space, not at a NUL, so a lookup that read on to the terminator would
    // miss. With 8 characters it is "link2.pn", which must not match as a prefix.
    const EmbeddedPicture* picture = FindEmbeddedPicture(std::string_view(text).substr(0, 9));
    ASSERT_NE(picture, nullptr);
    EXPECT_STREQ(picture->Name, "link2.png");
    EXPECT_EQ(FindEmbeddedPicture(std::string_view(text).substr(0, 8)), nullptr);
}

TEST(Pictures, LinkPicturesAllDiffer) {
    std::vector<const EmbeddedPicture*> links;
    for (int i = 2; i <= 13; ++i) {
        const EmbeddedPicture* picture = FindEmbeddedPicture("link" + std::to_string(i) + ".png");
        ASSERT_NE(picture, nullptr) << i;
        links.push_back(picture);
    }
    // Starting b at a + 1 compares each pair once, 66 pairs for 12 pictures.
    for (size_t a = 0; a < links.size(); ++a) {
        for (size_t b = a + 1; b < links.size(); ++b) {
            // The sizes are compared first, so memcmp runs only over equal lengths and never past
            // the shorter picture.
            const bool same = links[a]->Size == links[b]->Size &&
                              std::memcmp(links[a]->Data, links[b]->Data, links[a]->Size) == 0;
            EXPECT_FALSE(same) << links[a]->Name << " and " << links[b]->Name;
        }
    }
}

}  // namespace
