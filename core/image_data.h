#pragma once

// The image record that owns its pixels and the view that borrows them: their
// sizes, allocation and release, and the red and blue exchange of display copies.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Edge of the square every preview fits in, in pixels.
inline constexpr int PREVIEW_SIZE = 384;

// The size of a preview: a map fitted inside PREVIEW_SIZE square with its
// proportions kept.
struct preview_extent {
    int32_t width = 0;
    int32_t height = 0;
};

// The preview size of a width x height map: the longer side PREVIEW_SIZE, the
// shorter one in proportion, rounded to the nearest pixel and at least 1.
// Square maps (and a map with a size that is not positive) give PREVIEW_SIZE
// square.
preview_extent fitted_preview_extent(int32_t width, int32_t height);

// Borrowed pixels: the sizes of an image and a pointer into a block that
// someone else owns, laid out as image_data's (below). Valid while that block lives.
struct image_view {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    const uint8_t* pixels = nullptr;
    int32_t depth = 8;  // bits a sample: 8, or 16 for samples of uint16_t in the machine's order
};

// An image of 8-bit samples, or of 16-bit ones (`depth` 16: each sample a
// uint16_t in the machine's order): rows top to bottom, pixels left to right,
// samples of a pixel adjacent, no padding between rows. The record owns `pixels`, a block from
// malloc that it frees when it goes or is assigned over: it moves and cannot
// be copied. The empty record (zero sizes, no block) means "no image".
struct image_data {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    uint8_t* pixels = nullptr;
    int32_t depth = 8;  // bits a sample, 8 or 16

    image_data() = default;
    // Takes `block` (from malloc, width x height x channels samples of
    // `image_depth` bits) as its own.
    image_data(int32_t image_width, int32_t image_height, int32_t image_channels, uint8_t* block,
               int32_t image_depth = 8) noexcept;
    image_data(image_data&& other) noexcept;
    image_data& operator=(image_data&& other) noexcept;
    ~image_data();
    image_data(const image_data&) = delete;
    image_data& operator=(const image_data&) = delete;

    // The image's pixels as a view, for the functions that only read them.
    operator image_view() const { return image_view{width, height, channels, pixels, depth}; }
};

// True when the image has pixels and positive sizes.
bool has_image(image_view image);

// Number of bytes of an image of these sizes and `depth` bits a sample (8 or
// 16), or 0 when a size is not positive, the depth is neither or the product
// does not fit in size_t.
size_t image_byte_count(int32_t width, int32_t height, int32_t channels, int32_t depth = 8);

// Frees the block now and empties the record.
void release_image(image_data& image);

// An image of width x height x channels samples, uninitialised. Returns the
// empty record when a size is invalid or memory runs out.
image_data allocate_image(int32_t width, int32_t height, int32_t channels, int32_t depth = 8);

// The samples of a 16-bit image.
inline const uint16_t* samples16(image_view image) {
    return reinterpret_cast<const uint16_t*>(image.pixels);
}
inline uint16_t* samples16(image_data& image) { return reinterpret_cast<uint16_t*>(image.pixels); }

// The 8-bit sample nearest in meaning to a 16-bit one: (a * 255 + 32767) / 65535.
inline uint8_t rounded_to_byte(uint16_t sample) {
    return static_cast<uint8_t>((uint32_t{sample} * 255u + 32767u) / 65535u);
}

// Writes `source` at target.depth into `target`, which has source's sizes and
// channels: 16 to 8 bits by each sample's high byte (what an 8-bit decoder of
// a 16-bit file gives), 8 to 16 by x 257, a copy at the same depth. Returns
// false, writing nothing, when the records do not fit together.
bool convert_depth_onto(image_view source, image_data& target);

// Exchanges samples 0 and 2 of every pixel of a 3- or 4-channel image, in place
// (at either depth).
// Other channel counts are left untouched.
void swap_red_blue(image_data& image);

}  // namespace quillfen
