// The table of embedded pictures; the build generates its definition from the
// PNG files of this folder (embed_pictures.cmake).
#pragma once
#include <cstddef>

#include "app/forms/pictures/pictures.h"

namespace pictures_detail {
extern const EmbeddedPicture kEmbeddedPictures[];
extern const size_t kEmbeddedPictureCount;
}  // namespace pictures_detail
