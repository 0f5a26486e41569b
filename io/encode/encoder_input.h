#pragma once

// What every encoder checks of its image before it reads a pixel or hands a
// byte on, written once for all of them.

#include <cstdint>
#include <string_view>

#include "core/image_data.h"
#include "core/operation_result.h"

namespace quillfen {

// Ok when `image` has pixels, sides of at least one pixel and 1 to 4
// channels; otherwise invalid_request ("there is no image to save").
operation_result check_image_to_encode(image_view image);

// Ok when neither side of `image` passes `largest` pixels; otherwise
// too_large_for_format, the detail naming the limit of `format_name` files
// and the image's size.
operation_result check_sides_for_format(image_view image, std::string_view format_name,
                                        int32_t largest);

}  // namespace quillfen
