#pragma once

// The normal blend written out one pixel at a time on one thread, straight
// from its definition: the reference the fast loops are checked against and
// the benchmarks' baseline. Linked by the tests and the benchmarks only.

#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

// What blend_normals does, and with its bytes: the frame is built and every
// sample decoded per pixel. Writes samples 0..2 of each base pixel; nothing
// when a channel count is not 3 or 4.
void blend_normals_straightforward(image_data& base, const uint8_t* detail_pixels, float level,
                                   int32_t detail_channels);

}  // namespace quillfen
