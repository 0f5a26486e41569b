/*
 * Inverts green in place as the maximum minus the sample, at 8 or 16 bits; images with fewer than
 * three channels stay unchanged.
 */
#include "core/green_channel.h"

#include <cstddef>
#include <cstdint>

namespace quillfen {

void invert_green(image_data& image) {
    if (!has_image(image) || image.channels < 3) return;
    const size_t channels = static_cast<size_t>(image.channels);
    // Bounds both loops: 2 x 2 pixels of 3 channels give 12, with green at 1, 4, 7 and 10.
    const size_t samples = image_byte_count(image.width, image.height, image.channels);
    if (image.depth == 16) {
        uint16_t* green = samples16(image);
        for (size_t i = 1; i < samples; i += channels)
            green[i] = static_cast<uint16_t>(65535 - green[i]);
        return;
    }
    for (size_t i = 1; i < samples; i += channels)
        image.pixels[i] = static_cast<uint8_t>(255 - image.pixels[i]);
}

}  // namespace quillfen
