#pragma once

// Small images built in memory for the tests, and comparisons between images.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/image_data.h"

namespace quillfen {

// Every image made here is the caller's.

// Every pixel set to `pixel` (one value per channel).
image_data make_filled_image(int width, int height, int channels,
                             std::initializer_list<uint8_t> pixel);

// Random samples from a fixed seed, the same on every platform.
image_data make_random_image(int width, int height, int channels, uint32_t seed);

// The same of 16-bit samples (depth 16).
image_data make_random_image16(int width, int height, int channels, uint32_t seed);

// A copy of `image` with a fourth channel; alpha is random from `seed`.
image_data add_alpha(const image_data& image, uint32_t seed);

// A byte-for-byte copy, at the image's depth.
image_data copy_image(const image_data& image);

// True when both images have the same sizes, depth and samples.
bool same_image(const image_data& a, const image_data& b);

// Sample `channel` of pixel (x, y).
uint8_t sample_at(const image_data& image, int x, int y, int channel);

// Where two images of the same layout first differ, or "" when they do not.
std::string first_difference(const image_data& got, const image_data& expected);

// Content for differential tests: noise, and smooth maps like the ones painted
// for real, where neighbouring sums are close and rounding order shows: a ramp
// over every byte value of two channels, and the normals of a hemisphere (flat
// outside it). Alpha, when there is one, is noise.
enum class image_pattern { noise, gradient, sphere };

const char* pattern_name(image_pattern pattern);

image_data make_patterned_image(image_pattern pattern, int width, int height, int channels,
                                uint32_t seed);

}  // namespace quillfen
