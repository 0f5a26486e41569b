#pragma once

// The 16-bit samples of an image as the 16-bit resampler and the 16-bit PNG
// writer take them: a view that borrows them (made from an image_view of
// depth 16 by as_image16) and a record that owns them, laid out as
// image_data's (rows top to bottom, pixels left to right, the samples of a
// pixel adjacent, no padding), each sample a uint16_t in the machine's order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_data.h"

namespace quillfen {

// Borrowed 16-bit samples: valid while the block they point into lives.
struct image16_view {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    const uint16_t* samples = nullptr;
};

// A 16-bit image that owns its samples; empty (zero sizes) means "no image".
struct image16_data {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint16_t> samples;

    image16_view view() const { return {width, height, channels, samples.data()}; }
};

// Number of samples of an image of these sizes, or 0 when a size is not
// positive or the product does not fit in size_t bytes.
inline size_t image16_sample_count(int32_t width, int32_t height, int32_t channels) {
    if (width <= 0 || height <= 0 || channels <= 0) return 0;
    const size_t limit = SIZE_MAX / sizeof(uint16_t);
    const size_t pixels = static_cast<size_t>(width);
    if (pixels > limit / static_cast<size_t>(height)) return 0;
    const size_t area = pixels * static_cast<size_t>(height);
    if (area > limit / static_cast<size_t>(channels)) return 0;
    return area * static_cast<size_t>(channels);
}

// True when the view has positive sizes and samples.
inline bool has_image(const image16_view& image) {
    return image.samples != nullptr &&
           image16_sample_count(image.width, image.height, image.channels) != 0;
}

// The samples of `image` when it has 16-bit samples; the empty view otherwise.
inline image16_view as_image16(image_view image) {
    if (image.depth != 16) return {};
    return {image.width, image.height, image.channels, samples16(image)};
}

// A width x height x channels image of zero samples; the empty record when a
// size is invalid or memory runs out.
image16_data allocate_image16(int32_t width, int32_t height, int32_t channels);

}  // namespace quillfen
