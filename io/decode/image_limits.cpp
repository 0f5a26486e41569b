/*
 * Holds a width and height to what a loaded image may have, testing zero sides first, then the
 * longest side, then the total bytes of samples.
 */
#include "io/decode/image_limits.h"

#include <string>

namespace quillfen {

namespace {

constexpr uint64_t largest_side = uint64_t{1} << 24;

}  // namespace

operation_result check_image_size(uint64_t width, uint64_t height, int loaded_channels, int depth) {
    if (width == 0 || height == 0)
        return failed(result_code::damaged, "the image has no pixels (zero width or height)");
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > largest_side || height > largest_side)
        return failed(result_code::too_large, "the image is too large (" + size +
                                                  " pixels; at most 16777216 a side are taken)");
    const uint64_t sample_bytes = depth == 16 ? 2 : 1;
    // The side test keeps this product far from overflow: at most 2^24 x 2^24 x 4 x 2 = 2^51. An
    // image of 30000 x 20000 with 3 channels takes 1,800,000,000 bytes at depth 8 and passes; at
    // depth 16 it is refused.
    if (width * height * static_cast<uint64_t>(loaded_channels) * sample_bytes >
        largest_image_bytes)
        return failed(result_code::too_large,
                      "the image is too large (" + size +
                          (depth == 16 ? " pixels of 16-bit samples" : " pixels") +
                          "; a composite holds at most 2 GiB of samples)");
    return succeeded();
}

}  // namespace quillfen
