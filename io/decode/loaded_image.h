#pragma once

// What loading an image gives: the pixels, or the reason there are none.

#include "core/image_data.h"
#include "core/operation_result.h"

namespace quillfen {

// A decoded image and how the load went: on success `image` holds the pixels
// (the holder owns them) and `result` is ok; on failure `image` is the empty
// record and `result` says why, in plain words.
struct loaded_image {
    image_data image;
    operation_result result;
};

}  // namespace quillfen
