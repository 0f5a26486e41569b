/*
 * Halves a normal map by averaging decoded normals in 2 x 2 boxes and making each mean unit length
 * again. The input's depth chooses the decode and encode, and the output keeps that depth but has
 * three channels, so a fourth is dropped.
 */
#include "tests/reference/straightforward_mip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/normal_blend.h"
#include "tests/reference/straightforward_blend16.h"

namespace quillfen {

image_data straightforward_next_mip_level(image_view level) {
    // Halves round down, but not below 1. A width of 5 gives 2, whose boxes read columns 0 to 3,
    // so the last column is not used.
    const int32_t width = std::max(1, level.width / 2);
    const int32_t height = std::max(1, level.height / 2);
    const bool deep = level.depth == 16;
    image_data out = allocate_image(width, height, 3, level.depth);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            double sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int32_t sx = std::min(2 * x + dx, level.width - 1);
                    const int32_t sy = std::min(2 * y + dy, level.height - 1);
                    const size_t at = (static_cast<size_t>(sy) * level.width + sx) * level.channels;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += deep ? decode_normal_component16(samples16(level)[at + k])
                                       : decode_normal_component(level.pixels[at + k]);
                }
            }
            double mean[3];
            for (int k = 0; k < 3; ++k) mean[k] = sum[k] / 4.0;
            // Keeps the division finite when opposing normals cancel to a zero mean, which then
            // encodes as 127 per byte. A mean of (0, 0, 1) ends just below 1 and truncates to 254.
            const double epsilon = 1.1920928955078125e-7;  // single precision's
            const double length =
                std::sqrt(mean[2] * mean[2] + mean[1] * mean[1] + mean[0] * mean[0] + epsilon);
            const size_t o = (static_cast<size_t>(y) * width + x) * 3;
            for (int k = 0; k < 3; ++k) {
                const double unit = mean[k] * (1.0 / length);
                if (deep)
                    samples16(out)[o + k] = encode_normal_component16(unit);
                else
                    out.pixels[o + k] = static_cast<uint8_t>(
                        static_cast<int32_t>((unit * 0.5 + 0.5) * 255.0) & 0xFF);
            }
        }
    }
    return out;
}

}  // namespace quillfen
