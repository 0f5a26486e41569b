#pragma once

// The composition done the plain way: the stb resizer, the one-pixel-at-a-time
// blend, one thread, nothing kept. The tests' reference for compose and the
// compositor, and the benchmarks' baseline. Linked by the tests and the
// benchmarks only.

#include "core/composition.h"
#include "core/image_data.h"

namespace quillfen {

// compose's result, byte for byte, from the plain parts; empty for an unusable
// input or when memory runs out.
composition compose_straightforward(const image_data& background, const image_data& foreground,
                                    int position);

// The composition at any depths by the plain parts: the foreground brought to
// the background's depth W (16 to 8 by each sample's high byte, 8 to 16 by
// x 257), the stb resizer at W (its uint8 or uint16 path), the pixel-by-pixel
// blend decoding at W and encoding at `output_depth` (8 or 16) with the
// alpha brought over, and the preview by the stb resizer at the composite's
// depth, a 16-bit one narrowed as (a * 255 + 32767) / 65535, red and blue
// exchanged. Empty for an unusable input or when memory runs out.
composition compose_straightforward_at_depth(const image_data& background,
                                             const image_data& foreground, int position,
                                             int output_depth);

}  // namespace quillfen
