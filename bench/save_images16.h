#pragma once

// The 16-bit images the 16-bit save benchmarks encode: a composite of a
// smooth base and a noisy detail, as the 16-bit blend makes it.

#include <cstdint>

#include "core/image16.h"

namespace quillfen {

// A smooth 16-bit normal map: the long waves of the 8-bit benchmark base,
// each sample rounded to 16 bits. A fourth channel is opaque.
image16_data make_smooth_base16(int size, int channels);

// A `size` x `size` image of random 16-bit samples from `seed`.
image16_data make_noise16(int size, int channels, uint32_t seed);

// The composite of a smooth base and a noise detail of half its size
// (resampled to the base's) at slider position 128 (level 0.5), each pixel
// blended one at a time by the straightforward 16-bit blend. Empty when
// memory runs out.
image16_data make_save_composite16(int size, int channels);

}  // namespace quillfen
