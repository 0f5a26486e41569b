#pragma once

// The blend methods, the strength mask, wrapped edges and the repeated detail
// written out one pixel at a time on one thread, straight from their rules:
// the reference the fast loops and the composition are checked against.
// Linked by the tests and the benchmarks only.

#include <cstdint>

#include "core/blend_options.h"
#include "core/composition.h"
#include "core/image_data.h"

namespace quillfen {

// The method's bytes for one pixel: base and detail bytes (samples 0..2), the
// level and the mask's first sample (255 for none) give the three output bytes.
void blend_pixel_straightforward(const uint8_t* base, const uint8_t* detail, blend_method method,
                                 float level, int mask_sample, uint8_t* out);

// blend_by_method's bytes, a pixel at a time: writes samples 0..2 of each
// pixel of `base` in place; `mask` (base's size, `mask_channels` samples a
// pixel) may be null. Nothing when a channel count does not fit.
void blend_by_method_straightforward(image_data& base, const uint8_t* detail_pixels,
                                     int32_t detail_channels, const uint8_t* mask,
                                     int32_t mask_channels, blend_method method, float level);

// The foreground laid as options.detail_repeat tiles across a background of
// `width` x `height` by the rule of blend_options, resampled with the stb
// resizer (wrapping with options.tile) and copied tile by tile, pixel by pixel.
image_data repeated_detail_straightforward(const image_data& foreground, int32_t width,
                                           int32_t height, const blend_options& options);

// compose_at_level's result with `options`, byte for byte, from the stb
// resizer (with its wrap mode for options.tile), the repeat above and the
// one-pixel methods; empty for an unusable input.
composition compose_with_options_straightforward(const image_data& background,
                                                 const image_data& foreground, float level,
                                                 const blend_options& options);

}  // namespace quillfen
