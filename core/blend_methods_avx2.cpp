/*
 * Runs the blend loops with AVX2 and returns how many pixels were finished. Each function lets
 * paired vectors take the longest multiple of eight pixels, then moves its pointers on so that a
 * single vector can take four more; at most three pixels are left to the caller. The lanes type
 * supplies the loads the shared kernels ask for, and the instantiations at the end give callers
 * code to link to for each combination of sample types.
 */
#include "core/blend_methods_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/blend_lanes_avx2.h"
#include "core/blend_methods_kernels.h"

namespace quillfen {

// Only intrinsics, this file's own functions and the AVX2 headers of internal
// linkage here (see core/normal_blend_avx2.cpp).

namespace {

// The blend's AVX2 lanes (core/blend_lanes_avx2.h) with what the methods read
// besides: the mask's strength and the kept decoded floats.
struct avx2_lanes : blend_lanes::avx2_lanes {
    // A 16-bit mask's samples of four pixels over 65535.
    static QUILLFEN_KERNEL_INLINE vec load_mask(const uint16_t* p, size_t step) {
        __m256d m;
        // With one sample a pixel the four lie side by side and a single 8-byte load takes them.
        // Otherwise each is read alone, and _mm256_set_pd wants the highest lane first, so p[0]
        // comes last.
        if (step == 1)
            m = _mm256_cvtepi32_pd(
                _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
        else
            m = _mm256_set_pd(p[3 * step], p[2 * step], p[step], p[0]);
        // Samples up to 65535 convert to double exactly, so the division is the only rounding, as
        // in the narrower lanes.
        return blend_method_kernels::mask16_scale_of<avx2_lanes>(m);
    }
    static QUILLFEN_KERNEL_INLINE vec load_floats(const float* f) {
        // The load needs no alignment, and it reads exactly the four floats of one component.
        return _mm256_cvtps_pd(_mm_loadu_ps(f));
    }
};

using avx2_pair = blend_method_kernels::paired_method_lanes<avx2_lanes>;

}  // namespace

template <class In, class Out, class Mask>
size_t method_span_avx2(blend_method method,
                        const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels,
                        size_t count, const blend_method_kernels::blend_strength& strength,
                        const double* decoded) {
    using namespace blend_method_kernels;
    return with_method(method, [&]<blend_method m>() {
        // For 23 pixels the pair finishes 16 and the single vector 4 of the other 7. The result is
        // 20, where the caller's narrower loop goes on.
        const size_t done = method_span<avx2_pair, m>(pixels, count, strength, decoded);
        return done +
               method_span<avx2_lanes, m>(advanced(pixels, done), count - done, strength, decoded);
    });
}

// The mask must not be null, since masked_rotated_span steps its pointer untested;
// blend_rotated_by_mask sends a null one to blend_rotated instead.
template <class In, class Out, class Mask>
size_t masked_rotated_span_avx2(
    const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels, const double* rotated,
    size_t count, const blend_method_kernels::blend_strength& strength, const double* decoded) {
    using namespace blend_method_kernels;
    // The kept mask has one sample a pixel: its loads are then a single read.
    const size_t done =
        pixels.mask_step == 1
            ? masked_rotated_span<avx2_pair, 1>(pixels, rotated, count, strength, decoded)
            : masked_rotated_span<avx2_pair>(pixels, rotated, count, strength, decoded);
    // advanced moves the layout's pointers but not the rotation, which goes on by 3 doubles a
    // pixel.
    return done + masked_rotated_span<avx2_lanes>(advanced(pixels, done), rotated + done * 3,
                                                  count - done, strength, decoded);
}

template <class In, class Out, class Mask>
size_t decoded_method_span_avx2(
    blend_method method, const blend_method_kernels::basic_method_pixels<In, Out, Mask>& pixels,
    const float* decoded, size_t count, const blend_method_kernels::blend_strength& strength) {
    using namespace blend_method_kernels;
    return with_method(method, [&]<blend_method m>() {
        // The pair is as wide as a block, so `done` is a multiple of 8 and decoded_at lands on a
        // block's first float. The single vector then reads places 0 to 3 of that block.
        const size_t done = decoded_method_span<avx2_pair, m>(pixels, decoded, count, strength);
        return done + decoded_method_span<avx2_lanes, m>(advanced(pixels, done),
                                                         decoded_at(decoded, done, 0), count - done,
                                                         strength);
    });
}

// Every pairing of the maps' depth, the composite's and the mask's.
#define QUILLFEN_METHODS_AVX2_PAIRING(In, Out, Mask)                                            \
    template size_t method_span_avx2<In, Out, Mask>(                                            \
        blend_method, const blend_method_kernels::basic_method_pixels<In, Out, Mask>&, size_t,  \
        const blend_method_kernels::blend_strength&, const double*);                            \
    template size_t masked_rotated_span_avx2<In, Out, Mask>(                                    \
        const blend_method_kernels::basic_method_pixels<In, Out, Mask>&, const double*, size_t, \
        const blend_method_kernels::blend_strength&, const double*);                            \
    template size_t decoded_method_span_avx2<In, Out, Mask>(                                    \
        blend_method, const blend_method_kernels::basic_method_pixels<In, Out, Mask>&,          \
        const float*, size_t, const blend_method_kernels::blend_strength&);
// The template bodies are in this source and not in the header, so a caller can link only to the
// combinations listed here; another sample type would need its own lines.
QUILLFEN_METHODS_AVX2_PAIRING(uint8_t, uint8_t, uint8_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint8_t, uint8_t, uint16_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint8_t, uint16_t, uint8_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint8_t, uint16_t, uint16_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint16_t, uint8_t, uint8_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint16_t, uint8_t, uint16_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint16_t, uint16_t, uint8_t)
QUILLFEN_METHODS_AVX2_PAIRING(uint16_t, uint16_t, uint16_t)
#undef QUILLFEN_METHODS_AVX2_PAIRING

}  // namespace quillfen
