#pragma once

// The normal blend of 16-bit maps written out one pixel at a time on one
// thread: samples decoded with the single-precision nearest to 1/65535, the
// blend of the 8-bit maps between, and the result encoded to 16 bits. The
// reference of the 16-bit paths; linked by the tests and the benchmarks only.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// float((c * k16 - 0.5) * 2), k16 the single-precision value nearest to
// 1/65535; the product, subtraction and doubling in double precision, rounded
// once to single.
float decode_normal_component16(uint16_t sample);

// The low 16 bits of trunc((unit * 0.5 + 0.5) * 65535), in double precision.
uint16_t encode_normal_component16(double unit);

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
