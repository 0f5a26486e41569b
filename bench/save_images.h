#pragma once

// The images the save benchmarks encode: a composite as the tool makes one
// (a smooth base under a noisy detail of half its size, at the slider's
// middle) and pure noise.

#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

// A smooth normal map: gentle slopes of a few long waves, encoded as bytes.
// The caller owns the result.
image_data make_smooth_base(int size, int channels);

// A square or a `width` x `height` image of random samples from `seed`, empty
// when memory runs out. The caller owns the result.
image_data make_noise(int size, int channels, uint32_t seed);
image_data make_noise(int width, int height, int channels, uint32_t seed);

// The composite of a smooth base of `size` and a noise detail of half that
// size at slider position 128, as core's compose makes it. The caller owns it.
image_data make_save_composite(int size, int channels);

}  // namespace quillfen
