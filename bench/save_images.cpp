/*
 * Generates 8-bit images by formula, so the same sizes and seed give the same base and noise on
 * each run. The composite feeds a wave-shaped normal map and half-size noise to the compositor.
 * The generators hand back the image as allocated when allocation fails.
 */
#include "bench/save_images.h"

#include <cmath>

#include "core/composition.h"
#include "io/platform/usable_cores.h"

namespace quillfen {

image_data make_smooth_base(int size, int channels) {
    image_data image = allocate_image(size, size, channels);
    if (!has_image(image)) return image;
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = 2 * pi * x / size;
            const double v = 2 * pi * y / size;
            const double nx = 0.35 * std::sin(3 * u) * std::cos(2 * v);
            const double ny = 0.35 * std::cos(5 * u + 1) * std::sin(3 * v);
            // Both slopes stay within 0.35, so the root is taken of at least 1 - 2 * 0.1225 =
            // 0.755 and never of a negative number.
            const double nz = std::sqrt(1 - nx * nx - ny * ny);
            const double normal[3] = {nx, ny, nz};
            uint8_t* pixel = image.pixels + (static_cast<size_t>(y) * size + x) * channels;
            // Maps -1..1 to 0..255: a component of 0 gives 127.5, which rounds to 128. The test on
            // `c` also keeps a fourth channel from reading past `normal`.
            for (int c = 0; c < channels; ++c)
                pixel[c] =
                    c < 3 ? static_cast<uint8_t>(std::lround((normal[c] * 0.5 + 0.5) * 255)) : 255;
        }
    }
    return image;
}

image_data make_noise(int size, int channels, uint32_t seed) {
    return make_noise(size, size, channels, seed);
}

image_data make_noise(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels);
    if (!has_image(image)) return image;
    const size_t count = image_byte_count(width, height, channels);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        image.pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

image_data make_save_composite(int size, int channels) {
    image_data base = make_smooth_base(size, channels);
    image_data detail = make_noise(size / 2, channels, 7);
    return compose(base, detail, SLIDER_MAX_POSITION / 2, usable_core_count()).composite;
}

}  // namespace quillfen
