/*
 * Builds test images from fills, seeded noise and formulas, and compares images sample by sample.
 * The makers get their memory from allocate_image and hand it to the caller, who releases it;
 * make_patterned_image starts from the same noise as make_random_image and paints over it. The
 * noise sequence depends on the seed alone, so a failing case can be built again exactly.
 */
#include "tests/support/test_images.h"

#include <cmath>
#include <cstring>
#include <string>

namespace quillfen {

image_data make_filled_image(int width, int height, int channels,
                             std::initializer_list<uint8_t> pixel) {
    image_data image = allocate_image(width, height, channels);
    const size_t count = image_byte_count(width, height, channels);
    // The list repeats from pixel to pixel, so it must not be empty and needs one value per
    // channel: with 3 channels, byte 4 takes value 1.
    for (size_t i = 0; i < count; ++i) image.pixels[i] = pixel.begin()[i % pixel.size()];
    return image;
}

image_data make_random_image(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels);
    const size_t count = image_byte_count(width, height, channels);
    // A zero state would stay zero under xorshift; the added constant gives seed 0 the start
    // 12345.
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

image_data make_random_image16(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels, 16);
    const size_t count = image_byte_count(width, height, channels);
    uint32_t state = seed * 2654435761u + 12345u;
    // count leaves the depth out, so it counts samples, not bytes. The sequence matches the 8-bit
    // maker's, so for one seed the high byte of a sample here equals the sample there.
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples16(image)[i] = static_cast<uint16_t>(state >> 16);
    }
    return image;
}

image_data add_alpha(const image_data& image, uint32_t seed) {
    image_data alpha = make_random_image(image.width, image.height, 1, seed);
    image_data out = allocate_image(image.width, image.height, 4);
    const size_t pixels = image_byte_count(image.width, image.height, 1);
    for (size_t i = 0; i < pixels; ++i) {
        // Takes the first three bytes of a pixel and steps by the source's own channel count, so a
        // 4-channel source gets its alpha replaced. The source must be 8-bit with at least 3
        // channels.
        std::memcpy(out.pixels + i * 4, image.pixels + i * image.channels, 3);
        out.pixels[i * 4 + 3] = alpha.pixels[i];
    }
    release_image(alpha);
    return out;
}

image_data copy_image(const image_data& image) {
    image_data out = allocate_image(image.width, image.height, image.channels, image.depth);
    std::memcpy(out.pixels, image.pixels,
                image_byte_count(image.width, image.height, image.channels, image.depth));
    return out;
}

bool same_image(const image_data& a, const image_data& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.depth != b.depth)
        return false;
    const size_t count = image_byte_count(a.width, a.height, a.channels, a.depth);
    // Empty images hold no samples to compare: they match when neither has a buffer, and memcmp is
    // not given null pointers.
    if (count == 0) return a.pixels == nullptr && b.pixels == nullptr;
    return std::memcmp(a.pixels, b.pixels, count) == 0;
}

uint8_t sample_at(const image_data& image, int x, int y, int channel) {
    // The index counts bytes, so this is for 8-bit images, and nothing checks the range. At width
    // 48 with 3 channels, channel 1 of (2, 1) is byte (48 + 2) * 3 + 1 = 151.
    return image.pixels[(static_cast<size_t>(y) * image.width + x) * image.channels + channel];
}

std::string first_difference(const image_data& got, const image_data& expected) {
    if (got.width != expected.width || got.height != expected.height ||
        got.channels != expected.channels)
        return "layouts differ";
    if (got.depth != expected.depth)
        return std::to_string(got.depth) + " bits a sample instead of " +
               std::to_string(expected.depth);
    const size_t count = image_byte_count(got.width, got.height, got.channels);
    if (got.depth == 16) {
        const uint16_t* ours = samples16(got);
        const uint16_t* theirs = samples16(expected);
        for (size_t i = 0; i < count; ++i) {
            if (ours[i] != theirs[i]) {
                // In a 3-channel image 4 wide, i = 17 gives pixel 5, reported as (1, 1) sample 2.
                const size_t pixel = i / got.channels;
                return "pixel (" + std::to_string(pixel % got.width) + ", " +
                       std::to_string(pixel / got.width) + ") sample " +
                       std::to_string(i % got.channels) + ": " + std::to_string(ours[i]) +
                       " instead of " + std::to_string(theirs[i]);
            }
        }
        return "";
    }
    for (size_t i = 0; i < count; ++i) {
        if (got.pixels[i] != expected.pixels[i]) {
            const size_t pixel = i / got.channels;
            return "pixel (" + std::to_string(pixel % got.width) + ", " +
                   std::to_string(pixel / got.width) + ") sample " +
                   std::to_string(i % got.channels) + ": " + std::to_string(got.pixels[i]) +
                   " instead of " + std::to_string(expected.pixels[i]);
        }
    }
    return "";
}

const char* pattern_name(image_pattern pattern) {
    switch (pattern) {
        case image_pattern::noise:
            return "noise";
        case image_pattern::gradient:
            return "gradient";
        case image_pattern::sphere:
            return "sphere";
    }
    return "?";
}

namespace {

uint8_t encode_unit(double value) {
    // Rounds to nearest after mapping -1..1 to 0..255: -1 gives 0, 0 gives 128 and 1 gives 255.
    // The clamp below holds values outside that range.
    const double byte = std::floor((value * 0.5 + 0.5) * 255.0 + 0.5);
    return static_cast<uint8_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
}

}  // namespace

image_data make_patterned_image(image_pattern pattern, int width, int height, int channels,
                                uint32_t seed) {
    image_data image = make_random_image(width, height, channels, seed);
    if (pattern == image_pattern::noise || !has_image(image)) return image;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = image.pixels + (static_cast<size_t>(y) * width + x) * channels;
            // A single column or row sits in the middle, which avoids dividing by zero.
            const double u = width == 1 ? 0.5 : double(x) / (width - 1);
            const double v = height == 1 ? 0.5 : double(y) / (height - 1);
            uint8_t value[3];
            if (pattern == image_pattern::gradient) {
                value[0] = static_cast<uint8_t>(std::lround(u * 255));
                value[1] = static_cast<uint8_t>(std::lround(v * 255));
                // The sum is at most 510, so this value stays within 128..255, the upper half.
                value[2] = static_cast<uint8_t>(255 - (value[0] + value[1]) / 4);
            } else {
                const double nx = u * 2 - 1;
                const double ny = v * 2 - 1;
                const double rr = nx * nx + ny * ny;
                // On or outside the unit circle the square root is skipped and the pixel becomes
                // the flat 128, 128, 255.
                const double nz = rr < 1 ? std::sqrt(1 - rr) : 0.0;
                value[0] = rr < 1 ? encode_unit(nx) : 128;
                value[1] = rr < 1 ? encode_unit(ny) : 128;
                value[2] = rr < 1 ? encode_unit(nz) : 255;
            }
            // Grey images take the first channels only; alpha stays noise.
            for (int c = 0; c < channels && c < 3; ++c) pixel[c] = value[c];
        }
    }
    return image;
}

}  // namespace quillfen
