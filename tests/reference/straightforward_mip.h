#pragma once

// The mip chain's next level written plainly, one pixel at a time, as the
// tests' reference for core/normal_mip.h.

#include "core/image_data.h"

namespace quillfen {

// The level below `level` (3 or 4 channels): each pixel the four normals of
// its 2 x 2 box (coordinates clamped to the level, so a side of 1 takes its
// pixel twice), decoded, averaged, made unit length and written as bytes.
// A level of 16-bit samples gives one of 16-bit samples, decoded and written
// as the 16-bit blend decodes and writes them.
image_data straightforward_next_mip_level(image_view level);

}  // namespace quillfen
