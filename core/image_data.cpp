#include "core/image_data.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

bool has_image(const image_data& image) {
    return image.pixels != nullptr && image.width > 0 && image.height > 0 && image.channels > 0;
}

bool has_image(const image_view& image) {
    return image.pixels != nullptr && image.width > 0 && image.height > 0 && image.channels > 0;
}

image_view view_of(const image_data& image) {
    return image_view{image.width, image.height, image.channels, image.pixels};
}

size_t image_byte_count(int32_t width, int32_t height, int32_t channels) {
    if (width <= 0 || height <= 0 || channels <= 0) return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const size_t c = static_cast<size_t>(channels);
    const size_t limit = std::numeric_limits<size_t>::max();
    if (w > limit / h || w * h > limit / c) return 0;
    return w * h * c;
}

void release_image(image_data& image) {
    std::free(image.pixels);
    image = image_data{};
}

image_data allocate_image(int32_t width, int32_t height, int32_t channels) {
    const size_t bytes = image_byte_count(width, height, channels);
    if (bytes == 0) return {};
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (block == nullptr) return {};
    return image_data{width, height, channels, block};
}

void swap_red_blue(image_data& image) {
    if (image.pixels == nullptr || (image.channels != 3 && image.channels != 4)) return;
    const size_t count = image_byte_count(image.width, image.height, image.channels);
    const size_t step = static_cast<size_t>(image.channels);
    for (size_t i = 0; i < count; i += step) std::swap(image.pixels[i], image.pixels[i + 2]);
}
