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

// The samples of maps and composites at either depth, for the one-pixel
// method below: 8 or 16 bits, decoded and encoded by the rules of
// core/normal_blend.h.

// The method's output samples 0..2 for one pixel: `base` and `detail` give
// their samples 0..2 at `map_depth` bits (decoded by the 8-bit or the 16-bit
// decode), `mask_sample` its mask's first sample at `mask_depth` bits (the
// strength scaled by m / 255 or m / 65535; pass the largest sample for
// none), and `out` gets samples 0..2 at `output_depth` bits (the byte rule or
// the low 16 bits of trunc((u * 0.5 + 0.5) * 65535)). Each array holds
// samples of its own depth, as uint32_t.
void blend_pixel_at_depths_straightforward(const uint32_t* base, const uint32_t* detail,
                                           int32_t map_depth, blend_method method, float level,
                                           uint32_t mask_sample, int32_t mask_depth,
                                           int32_t output_depth, uint32_t* out);

// blend_by_method's samples at any depths, a pixel at a time: `base` (3 or
// 4 channels, base.depth bits) and `detail` (its sizes, `detail_channels`
// samples at base.depth) into `composite` (base's sizes and channels at
// composite.depth): samples 0..2 by the one-pixel method above, a fourth
// base's alpha brought to the composite's depth (a * 257, or (a * 255 +
// 32767) / 65535). `mask` may be empty; else it has base's size, its own
// depth and 1 to 4 channels, its first sample read. Nothing is written when
// the records do not fit.
void blend_by_method_at_depths_straightforward(image_view base, const uint8_t* detail,
                                               int32_t detail_channels, image_view mask,
                                               blend_method method, float level,
                                               image_data& composite);

// compose_at_level's result with `options` at any depths: the foreground
// brought to the background's depth W (16 to 8 by the high byte, 8 to 16 by
// x 257), every resampling by the stb resizer's uint8 or uint16 path at the
// image's own depth (the mask's at its own, wrapping with options.tile), the
// repeat laid pixel by pixel, the methods above written at `output_depth`
// (8 or 16), and the preview by the resizer at the composite's depth, a
// 16-bit one narrowed as (a * 255 + 32767) / 65535, red and blue exchanged.
// Empty for an unusable input.
composition compose_with_options_at_depths_straightforward(const image_data& background,
                                                           const image_data& foreground,
                                                           float level,
                                                           const blend_options& options,
                                                           int output_depth);

}  // namespace quillfen
