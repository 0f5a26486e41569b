#include "tests/reference/stb_resampler_reference.h"

#include <stb_image_resize.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quillfen {

image_data resample_with_stb(const image_data& source, int32_t width, int32_t height, bool wrap) {
    if (!has_image(source)) return {};
    // The resizer addresses output rows with int offsets.
    const size_t output_bytes = image_byte_count(width, height, source.channels);
    if (output_bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    image_data result = allocate_image(width, height, source.channels);
    if (!has_image(result)) return {};
    // Strides of 0 mean packed rows. The resizer's own scratch allocation can
    // fail too; it then reports 0 and the half-written block is discarded.
    const int ok =
        wrap ? stbir_resize_uint8_generic(source.pixels, source.width, source.height, 0,
                                          result.pixels, width, height, 0, source.channels,
                                          STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_WRAP,
                                          STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr)
             : stbir_resize_uint8(source.pixels, source.width, source.height, 0, result.pixels,
                                  width, height, 0, source.channels);
    if (!ok) release_image(result);
    return result;
}

}  // namespace quillfen
