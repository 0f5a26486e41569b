#pragma once

// Small 16-bit images for the 16-bit tests: noise, a smooth sphere and a ramp.

#include <cstdint>
#include <string>

#include "core/image16.h"
#include "core/image_data.h"

using namespace quillfen;

enum class pattern16 { noise, smooth, ramp };

const char* pattern16_name(pattern16 pattern);

// A width x height image of `pattern` from `seed`; every sample is used.
image16_data make_image16(int32_t width, int32_t height, int32_t channels, pattern16 pattern,
                          uint32_t seed = 1);

// "" when equal, else where and how the images first differ.
std::string first_difference16(const image16_data& ours, const image16_data& reference);

// "" when both images have pixels and are equal (any depth, see
// first_difference), else what is wrong: an empty image, or where they
// first differ.
std::string difference(const image_data& got, const image_data& expected);
