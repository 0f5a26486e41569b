#pragma once

// The limits of a loaded image, which every header check and the decoder hold
// an image to.

#include <cstdint>

#include "core/operation_result.h"

namespace quillfen {

// Refuses sizes past what a loaded image may hold: more than 16,777,216
// pixels a side, or more than 2 GiB of samples once widened to
// `loaded_channels` (3 or 4), counted in bytes: two a sample at `depth` 16.
// Zero sizes are refused as damaged.
operation_result check_image_size(uint64_t width, uint64_t height, int loaded_channels,
                                  int depth = 8);

// The most bytes of samples a loaded image (and so a composite) may hold.
inline constexpr uint64_t largest_image_bytes = 0x7FFFFFFF;

}  // namespace quillfen
