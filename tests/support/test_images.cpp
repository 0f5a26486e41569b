#include "tests/support/test_images.h"

#include <cstring>

image_data make_filled_image(int width, int height, int channels,
                             std::initializer_list<uint8_t> pixel) {
    image_data image = allocate_image(width, height, channels);
    const size_t count = image_byte_count(width, height, channels);
    for (size_t i = 0; i < count; ++i) image.pixels[i] = pixel.begin()[i % pixel.size()];
    return image;
}

image_data make_random_image(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels);
    const size_t count = image_byte_count(width, height, channels);
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < count; ++i) {
        // xorshift32: the same sequence everywhere, unlike <random>'s distributions.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image.pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

image_data add_alpha(const image_data& image, uint32_t seed) {
    image_data alpha = make_random_image(image.width, image.height, 1, seed);
    image_data out = allocate_image(image.width, image.height, 4);
    const size_t pixels = image_byte_count(image.width, image.height, 1);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(out.pixels + i * 4, image.pixels + i * image.channels, 3);
        out.pixels[i * 4 + 3] = alpha.pixels[i];
    }
    release_image(alpha);
    return out;
}

image_data copy_image(const image_data& image) {
    image_data out = allocate_image(image.width, image.height, image.channels);
    std::memcpy(out.pixels, image.pixels,
                image_byte_count(image.width, image.height, image.channels));
    return out;
}

bool same_image(const image_data& a, const image_data& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    const size_t count = image_byte_count(a.width, a.height, a.channels);
    if (count == 0) return a.pixels == nullptr && b.pixels == nullptr;
    return std::memcmp(a.pixels, b.pixels, count) == 0;
}

uint8_t sample_at(const image_data& image, int x, int y, int channel) {
    return image.pixels[(static_cast<size_t>(y) * image.width + x) * image.channels + channel];
}
