#pragma once

// The normal blend of 16-bit maps written out one pixel at a time on one
// thread: samples decoded with the single-precision nearest to 1/65535, the
// blend of the 8-bit maps between, and the result encoded to 16 bits. The
// reference of the 16-bit paths; linked by the tests and the benchmarks only.

#include <cstddef>
#include <cstdint>

#include "core/image_data.h"
#include "core/normal_blend.h"

namespace quillfen {

// float((c * k16 - 0.5) * 2), k16 the single-precision value nearest to
// 1/65535; the product, subtraction and doubling in double precision, rounded
// once to single.
float decode_normal_component16(uint16_t sample);

// The low 16 bits of trunc((unit * 0.5 + 0.5) * 65535), in double precision.
uint16_t encode_normal_component16(double unit);

// The renormalised blend of one pixel's decoded normals, before encoding: the
// detail turned into the base normal's frame, scaled by `level`, added to the
// base normal and divided by its length. The middle that the 8-bit and 16-bit
// blends share.
void blended_unit_normal(normal_vector base, normal_vector detail, float level, double unit[3]);

// The blend of `detail` (base.width x base.height pixels of
// `detail_channels` samples at base.depth) onto `base` written pixel by pixel
// into `composite` (base's sizes and channels at composite.depth): samples
// decoded at base.depth (decode_normal_component or the 16-bit decode above),
// encoded at composite.depth (the byte rule or the 16-bit one above), a
// fourth sample base's alpha brought to composite.depth as a * 257 or
// (a * 255 + 32767) / 65535. Nothing is written when the records do not fit.
void blend_normals_at_depths_straightforward(image_view base, const uint8_t* detail,
                                             int32_t detail_channels, float level,
                                             image_data& composite);

// The composite samples 0..2 of one pixel: `detail` (its samples 0..2) laid
// onto `base` (its samples 0..2) at `level`, each sample decoded as above,
// the frame and the sums those of the 8-bit blend.
void blend_normal_pixel16(const uint16_t* base, const uint16_t* detail, float level, uint16_t* out);

// blend_normal_pixel16 over `pixels` pixels: base and out of `base_channels`
// samples each (3 or 4; a fourth is copied from base), detail of
// `detail_channels` (3 or 4). `out` may be `base`.
void blend_normals16_straightforward(const uint16_t* base, int32_t base_channels,
                                     const uint16_t* detail, int32_t detail_channels, size_t pixels,
                                     float level, uint16_t* out);

}  // namespace quillfen
