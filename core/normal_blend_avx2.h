#pragma once

// The blend's image loops in AVX2, internal to core/: four pixels per vector,
// mostly two vectors at a time. Compiled for AVX2 alone: call only when avx2_in_use(). Each
// handles the longest prefix of `count` pixels that is a multiple of four and
// returns its length; the arguments are those of the spans in
// core/normal_blend_kernels.h.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// In and Out are uint8_t or uint16_t: the maps' samples and the composite's
// (compiled for each pairing in core/normal_blend_avx2.cpp).

template <class In, class Out>
size_t blend_span_avx2(const In* base, size_t base_step, const In* detail, size_t detail_step,
                       size_t count, double level, const double* decoded, Out* out);

template <class In>
size_t rotate_span_avx2(const In* base, size_t base_step, const In* detail, size_t detail_step,
                        size_t count, const double* decoded, double* rotated);

template <class In, class Out>
size_t blend_rotated_span_avx2(const In* base, size_t step, const double* rotated, size_t count,
                               double level, const double* decoded, Out* composite);

template <class In, class Out>
size_t rotate_and_blend_span_avx2(const In* base, size_t base_step, const In* detail,
                                  size_t detail_step, size_t count, double level,
                                  const double* decoded, double* rotated, Out* composite);

}  // namespace quillfen
