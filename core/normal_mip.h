#pragma once

// The next level of a normal map's mip chain: each pixel the renormalised mean
// of a 2 x 2 box of the level above.

#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

// The side of the level below one of side `side`: half, rounded down, never
// below 1.
int32_t mip_side(int32_t side);

// The number of levels of a width x height map down to 1 x 1, the map itself
// included; 0 when a size is not positive.
int32_t mip_level_count(int32_t width, int32_t height);

// The level below `level` (3 or 4 channels; samples 0 to 2 are the normal),
// mip_side(width) x mip_side(height) pixels of 3 channels. Pixel (x, y) takes
// the normals of pixels 2x and 2x + 1 of rows 2y and 2y + 1 (the edge pixel
// twice where a side is already 1), each decoded from its three samples as the
// blend decodes them (decode_normal_component), adds them, divides by four,
// renormalises (with the blend's epsilon under the square root) and encodes
// the unit vector as the blend writes its bytes (0.5 * (u + 1) * 255,
// truncated). A level of 16-bit samples gives one of 16-bit samples, by the
// blend's 16-bit decode (float((c * k16 - 0.5) * 2), k16 the single-precision
// nearest to 1/65535) and encode (0.5 * (u + 1) * 65535, truncated). Split over up to `workers`
// threads; the bytes do not depend on how many. Returns the empty record for an unusable level or
// when memory runs out.
image_data next_mip_level(image_view level, int workers);

// Rows [first_row, end_row) of the level below `level` (3 or 4 channels, at
// least one pixel, 8 or 16 bits a sample), as next_mip_level makes them, to
// `below`, which holds that level's mip_side(width) x mip_side(height) pixels
// of 3 channels at level.depth. The
// rows read are rows 2 * first_row to 2 * end_row - 1 of `level` (row 0 twice
// where its height is 1).
void next_mip_rows(image_view level, uint8_t* below, int32_t first_row, int32_t end_row);

}  // namespace quillfen
