/*
 * Looks up an embedded picture by a linear search of the build's table, giving the first exact,
 * case-sensitive name match.
 */
#include "app/forms/pictures/pictures.h"

#include "app/forms/pictures/embedded_table.h"

const EmbeddedPicture* FindEmbeddedPicture(std::string_view name) {
    for (size_t i = 0; i < pictures_detail::kEmbeddedPictureCount; ++i) {
        const EmbeddedPicture& picture = pictures_detail::kEmbeddedPictures[i];
        if (name == picture.Name) return &picture;
    }
    return nullptr;
}
