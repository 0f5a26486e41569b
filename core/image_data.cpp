/*
 * Keeps each pixel block under one owner and does the small whole-image jobs: allocation, depth
 * conversion, red and blue exchange, preview sizes. Sizes go through image_byte_count before
 * malloc, and its 0 becomes the empty record. A record moved from is left empty, so its destructor
 * frees null, which does nothing.
 */
#include "core/image_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace quillfen {

image_data::image_data(int32_t image_width, int32_t image_height, int32_t image_channels,
                       uint8_t* block, int32_t image_depth) noexcept
    : width(image_width),
      height(image_height),
      channels(image_channels),
      pixels(block),
      depth(image_depth) {}

image_data::image_data(image_data&& other) noexcept
    : width(other.width),
      height(other.height),
      channels(other.channels),
      pixels(other.pixels),
      depth(other.depth) {
    // The source must let go of the block, or both destructors would free it.
    other.width = other.height = other.channels = 0;
    other.pixels = nullptr;
    other.depth = 8;
}

image_data& image_data::operator=(image_data&& other) noexcept {
    // Without this test a self-move would free the block and then store the freed pointer back.
    if (this != &other) {
        std::free(pixels);
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        channels = std::exchange(other.channels, 0);
        pixels = std::exchange(other.pixels, nullptr);
        depth = std::exchange(other.depth, 8);
    }
    return *this;
}

image_data::~image_data() { std::free(pixels); }

bool has_image(image_view image) {
    return image.pixels != nullptr && image.width > 0 && image.height > 0 && image.channels > 0;
}

size_t image_byte_count(int32_t width, int32_t height, int32_t channels, int32_t depth) {
    if (width <= 0 || height <= 0 || channels <= 0 || (depth != 8 && depth != 16)) return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    // Bytes a pixel: 4 channels at depth 16 make 8.
    const size_t c = static_cast<size_t>(channels) * static_cast<size_t>(depth / 8);
    const size_t limit = std::numeric_limits<size_t>::max();
    // Division tests each product before it is made; w * h cannot wrap in the second test because
    // the first has already passed.
    if (w > limit / h || w * h > limit / c) return 0;
    return w * h * c;
}

// The move assignment frees the old block.
void release_image(image_data& image) { image = image_data{}; }

image_data allocate_image(int32_t width, int32_t height, int32_t channels, int32_t depth) {
    const size_t bytes = image_byte_count(width, height, channels, depth);
    if (bytes == 0) return {};
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (block == nullptr) return {};
    return image_data{width, height, channels, block, depth};
}

bool convert_depth_onto(image_view source, image_data& target) {
    if (!has_image(source) || !has_image(target) || source.width != target.width ||
        source.height != target.height || source.channels != target.channels)
        return false;
    // The depth defaults to 8 here, so this count of bytes is also the count of samples.
    const size_t count = image_byte_count(source.width, source.height, source.channels);
    if (count == 0) return false;
    if (source.depth == target.depth) {
        if (source.depth != 8 && source.depth != 16) return false;
        std::memcpy(target.pixels, source.pixels, count * static_cast<size_t>(source.depth / 8));
    } else if (source.depth == 16 && target.depth == 8) {
        const uint16_t* from = samples16(source);
        // The high byte is cut, not rounded: 0x12FF gives 0x12, where rounded_to_byte gives 0x13.
        for (size_t i = 0; i < count; ++i) target.pixels[i] = static_cast<uint8_t>(from[i] >> 8);
    } else if (source.depth == 8 && target.depth == 16) {
        uint16_t* to = samples16(target);
        // x 257 repeats the byte, 0x12 to 0x1212, so 255 reaches 65535 and the high byte gives the
        // original back.
        for (size_t i = 0; i < count; ++i) to[i] = static_cast<uint16_t>(source.pixels[i] * 257u);
    } else {
        return false;
    }
    return true;
}

void swap_red_blue(image_data& image) {
    if (image.pixels == nullptr || (image.channels != 3 && image.channels != 4)) return;
    // Sizes that are not positive give 0, and neither loop runs.
    const size_t count = image_byte_count(image.width, image.height, image.channels);
    const size_t step = static_cast<size_t>(image.channels);
    if (image.depth == 16) {
        uint16_t* samples = samples16(image);
        for (size_t i = 0; i < count; i += step) std::swap(samples[i], samples[i + 2]);
        return;
    }
    for (size_t i = 0; i < count; i += step) std::swap(image.pixels[i], image.pixels[i + 2]);
}

preview_extent fitted_preview_extent(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width == height) return {PREVIEW_SIZE, PREVIEW_SIZE};
    const int64_t longer = width > height ? width : height;
    const int64_t shorter = width > height ? height : width;
    // Half the divisor is added to round to nearest: 1000 x 300 gives (115200 + 500) / 1000 = 115,
    // so 384 x 115. 64 bits keep the product from overflowing.
    const int64_t fitted = (shorter * PREVIEW_SIZE + longer / 2) / longer;
    // A very long map would round to nothing: 10000 x 5 gives 6920 / 10000 = 0, raised to 1.
    const int32_t short_side = static_cast<int32_t>(fitted < 1 ? 1 : fitted);
    return width > height ? preview_extent{PREVIEW_SIZE, short_side}
                          : preview_extent{short_side, PREVIEW_SIZE};
}

}  // namespace quillfen
