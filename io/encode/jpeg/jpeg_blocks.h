#pragma once

// The JPEG encoder's work on pixels and 8 x 8 blocks, where nearly all of its
// arithmetic is: the colour conversion to Y, Cb and Cr, and the forward DCT,
// quantisation and rounding of stb_image_write's quality-100 writer, in vectors
// (AVX2 when avx2_in_use(), else SSE2). Every width gives the writer's values.

#include <cstddef>
#include <cstdint>

#include "io/encode/jpeg/jpeg_kernels.h"

namespace quillfen {

// Y, Cb and Cr of `count` pixels (a multiple of 8) given as float samples
// r, g and b.
void convert_to_ycbcr(const float* r, const float* g, const float* b, size_t count, float* y,
                      float* cb, float* cr);

// The coefficients of `blocks` side-by-side blocks of one plane: block k is
// columns 8k to 8k + 7 of the 8 rows starting at `plane`, `stride` floats
// apart. Each block's rows, then its columns, go through the forward DCT; each
// coefficient is multiplied by the quality-100 quantiser's factor and rounded
// half away from zero. Coefficient (row u, column v) of block k goes to
// out[k * 64 + u * 8 + v].
void transform_blocks(const float* plane, size_t stride, size_t blocks, int16_t* out);

// The same, on one lane at a time, as the writer's own loops run: the
// reference of the vector code in tests.
void transform_blocks_one_lane(const float* plane, size_t stride, size_t blocks, int16_t* out);
void convert_to_ycbcr_one_lane(const float* r, const float* g, const float* b, size_t count,
                               float* y, float* cb, float* cr);

// The quantiser's factor for coefficient (u, v) at out[u * 8 + v]: the
// reciprocal of the DCT's scale at quality 100, where every table entry is 1.
const float* jpeg_coefficient_factors();

}  // namespace quillfen
