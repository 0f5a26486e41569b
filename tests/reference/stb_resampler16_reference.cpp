/*
 * Resizes a 16-bit image with stb's generic uint16 resizer into a newly allocated one, and returns
 * an empty image when a check, the allocation or the resizer fails.
 */
#include "tests/reference/stb_resampler16_reference.h"

#include <stb_image_resize.h>

#include <cstddef>
#include <limits>

namespace quillfen {

image16_data resample16_with_stb(image16_view source, int32_t width, int32_t height, bool wrap) {
    if (!has_image(source)) return {};
    // The resizer addresses rows with int offsets.
    const size_t samples = image16_sample_count(width, height, source.channels);
    // A sample takes two bytes, so half the int limit, 1073741823 samples, keeps byte offsets
    // within int.
    if (samples == 0 || samples > static_cast<size_t>(std::numeric_limits<int>::max()) / 2)
        return {};
    image16_data result = allocate_image16(width, height, source.channels);
    if (result.samples.empty()) return {};
    // Strides of 0 mean packed rows.
    const int ok = stbir_resize_uint16_generic(
        source.samples, source.width, source.height, 0, result.samples.data(), width, height, 0,
        source.channels, STBIR_ALPHA_CHANNEL_NONE, 0, wrap ? STBIR_EDGE_WRAP : STBIR_EDGE_CLAMP,
        STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return {};
    return result;
}

}  // namespace quillfen
