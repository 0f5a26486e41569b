/*
 * Turns refused sizes and failed allocations alike into the empty record, so callers test the
 * result instead of catching exceptions.
 */
#include "core/image16.h"

#include <new>
#include <stdexcept>

namespace quillfen {

image16_data allocate_image16(int32_t width, int32_t height, int32_t channels) {
    const size_t count = image16_sample_count(width, height, channels);
    if (count == 0) return {};
    image16_data image;
    try {
        image.samples.resize(count);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    // The sizes are set last, once the samples they describe exist.
    image.width = width;
    image.height = height;
    image.channels = channels;
    return image;
}

}  // namespace quillfen
