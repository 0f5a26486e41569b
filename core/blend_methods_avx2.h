#pragma once

// The blend methods' image loops in AVX2, internal to core/: four pixels per
// vector, two vectors at a time. Compiled for AVX2 alone: call only when
// avx2_in_use(). Each handles the longest prefix of `count` pixels that is a
// multiple of four and returns its length; the arguments are those of the
// spans in core/blend_methods_kernels.h.

#include <cstddef>

#include "core/blend_methods_kernels.h"

namespace quillfen {

// Each is compiled for every pairing of In, Out and Mask, uint8_t or uint16_t.
template <class In, class Out, class Mask>
size_t method_span_avx2(blend_method method,
                        const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels,
                        size_t count, const blend_method_kernels::blend_strength& strength,
                        const double* decoded);

template <class In, class Out, class Mask>
size_t masked_rotated_span_avx2(
    const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels, const double* rotated,
    size_t count, const blend_method_kernels::blend_strength& strength, const double* decoded);

// `decoded` at the span's first pixel, the first of a block.
template <class In, class Out, class Mask>
size_t decoded_method_span_avx2(
    blend_method method, const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels,
    const float* decoded, size_t count, const blend_method_kernels::blend_strength& strength);

}  // namespace quillfen
