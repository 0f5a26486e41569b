#pragma once

// The image record and the view of borrowed pixels, their sizes, allocation and
// release, and the red and blue exchange of display copies.

#include <cstddef>
#include <cstdint>

// Edge of every preview, in pixels: previews are always PREVIEW_SIZE square.
inline constexpr int PREVIEW_SIZE = 384;

// An 8-bit image: rows top to bottom, pixels left to right, samples of a pixel
// adjacent, no padding between rows. The holder owns `pixels`, which comes from
// malloc and goes back to free. The all-zero record means "no image".
struct image_data {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    uint8_t* pixels = nullptr;
};

// Borrowed pixels: the sizes of an image and a pointer into a block that
// someone else owns, laid out as image_data's. Valid while that block lives.
struct image_view {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    const uint8_t* pixels = nullptr;
};

// True when the record holds pixels and positive sizes.
bool has_image(const image_data& image);
bool has_image(const image_view& image);

// A view of `image`'s pixels; `image` keeps them.
image_view view_of(const image_data& image);

// Number of bytes of an image of these sizes, or 0 when a size is not positive
// or the product does not fit in size_t.
size_t image_byte_count(int32_t width, int32_t height, int32_t channels);

// Frees the block and resets the record to "no image".
void release_image(image_data& image);

// Allocates a block for width x height x channels samples, uninitialised.
// Returns the empty record when a size is invalid or memory runs out.
image_data allocate_image(int32_t width, int32_t height, int32_t channels);

// Exchanges samples 0 and 2 of every pixel of a 3- or 4-channel image, in place.
// Other channel counts are left untouched.
void swap_red_blue(image_data& image);
