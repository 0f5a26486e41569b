#pragma once

// The JPEG encoder's block loops in AVX2, eight lanes per vector: a block's
// rows in one transposed set of eight vectors. Compiled for AVX2 alone: call
// only when avx2_in_use(). Arguments and results are those of io/encode/jpeg/jpeg_blocks.h.

#include <cstddef>
#include <cstdint>

namespace quillfen {

void convert_to_ycbcr_avx2(const float* r, const float* g, const float* b, size_t count, float* y,
                           float* cb, float* cr);

void transform_blocks_avx2(const float* plane, size_t stride, size_t blocks, const float* factors,
                           int16_t* out);

}  // namespace quillfen
