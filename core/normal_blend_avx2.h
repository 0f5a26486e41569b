#pragma once

// The blend's image loops in AVX2, internal to core/: four pixels per vector,
// mostly two vectors at a time. Compiled for AVX2 alone: call only when avx2_in_use(). Each
// handles the longest prefix of `count` pixels that is a multiple of four and
// returns its length; the arguments are those of the spans in
// core/normal_blend_kernels.h.

#include <cstddef>
#include <cstdint>

namespace quillfen {

size_t blend_span_avx2(uint8_t* base, size_t base_step, const uint8_t* detail, size_t detail_step,
                       size_t count, double level, const double* decoded);

size_t rotate_span_avx2(const uint8_t* base, size_t base_step, const uint8_t* detail,
                        size_t detail_step, size_t count, const double* decoded, double* rotated);

size_t blend_rotated_span_avx2(const uint8_t* base, size_t step, const double* rotated,
                               size_t count, double level, const double* decoded,
                               uint8_t* composite);

size_t rotate_and_blend_span_avx2(const uint8_t* base, size_t base_step, const uint8_t* detail,
                                  size_t detail_step, size_t count, double level,
                                  const double* decoded, double* rotated, uint8_t* composite);

}  // namespace quillfen
