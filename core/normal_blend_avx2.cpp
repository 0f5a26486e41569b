/*
 * Runs the normal-map blend, its level-independent rotation, and the two combined over a run of
 * pixels, by instantiating the shared kernels with AVX2 lanes. Each function makes two passes:
 * paired vectors take eight pixels at a time, then single vectors take a remaining group of four.
 * The second pass starts where the first stopped, so every pointer advances by the pixels done
 * times its own stride. The returned sum tells the caller where to resume with narrower code. No
 * state is kept between calls.
 */
#include "core/normal_blend_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/blend_lanes_avx2.h"
#include "core/normal_blend_kernels.h"

namespace quillfen {

// Only intrinsics, this file's own functions and the AVX2 headers of internal
// linkage here: an inline function of a shared header compiled with -mavx2
// could be the copy the linker keeps for every caller, including those on
// processors without AVX2.

using blend_lanes::avx2_lanes;

template <class In, class Out>
size_t blend_span_avx2(const In* base, size_t base_step, const In* detail, size_t detail_step,
                       size_t count, double level, const double* decoded, Out* out) {
    using namespace normal_blend_kernels;
    // With count 23 this pass covers 16 pixels; below 8 it returns 0 and the next pass starts at
    // the first pixel.
    const size_t done = blend_span<paired_lanes<avx2_lanes>>(base, base_step, detail, detail_step,
                                                             count, level, decoded, out);
    // At most 7 pixels remain, so this runs one vector or none: for 23 it adds 4 and returns 20,
    // leaving 3 to the caller. The output advances by base_step, not detail_step, because it
    // shares the base's channel layout.
    return done + blend_span<avx2_lanes>(base + done * base_step, base_step,
                                         detail + done * detail_step, detail_step, count - done,
                                         level, decoded, out + done * base_step);
}

template <class In>
size_t rotate_span_avx2(const In* base, size_t base_step, const In* detail, size_t detail_step,
                        size_t count, const double* decoded, double* rotated) {
    using namespace normal_blend_kernels;
    const size_t done = rotate_span<paired_lanes<avx2_lanes>>(base, base_step, detail, detail_step,
                                                              count, decoded, rotated);
    // The rotation is always three doubles a pixel, whatever the channel counts: after 16 pixels
    // it resumes at double 48, while a four-channel base resumes at sample 64.
    return done + rotate_span<avx2_lanes>(base + done * base_step, base_step,
                                          detail + done * detail_step, detail_step, count - done,
                                          decoded, rotated + done * 3);
}

template <class In, class Out>
size_t blend_rotated_span_avx2(const In* base, size_t step, const double* rotated, size_t count,
                               double level, const double* decoded, Out* composite) {
    using namespace normal_blend_kernels;
    // The base is still read here, because the scaled rotation is added to its decoded normal and
    // a fourth sample comes from its alpha.
    const size_t done = blend_rotated_span<paired_lanes<avx2_lanes>>(base, step, rotated, count,
                                                                     level, decoded, composite);
    return done + blend_rotated_span<avx2_lanes>(base + done * step, step, rotated + done * 3,
                                                 count - done, level, decoded,
                                                 composite + done * step);
}

template <class In, class Out>
size_t rotate_and_blend_span_avx2(const In* base, size_t base_step, const In* detail,
                                  size_t detail_step, size_t count, double level,
                                  const double* decoded, double* rotated, Out* composite) {
    using namespace normal_blend_kernels;
    const size_t done = rotate_and_blend_span<paired_lanes<avx2_lanes>>(
        base, base_step, detail, detail_step, count, level, decoded, rotated, composite);
    // Three strides must stay in step here: base and composite share base_step, the detail has its
    // own, and the rotation uses 3.
    return done + rotate_and_blend_span<avx2_lanes>(
                      base + done * base_step, base_step, detail + done * detail_step, detail_step,
                      count - done, level, decoded, rotated + done * 3,
                      composite + done * base_step);
}

// Every pairing of the maps' depth and the composite's.
#define QUILLFEN_BLEND_AVX2_PAIRING(In, Out)                                                       \
    template size_t blend_span_avx2<In, Out>(const In*, size_t, const In*, size_t, size_t, double, \
                                             const double*, Out*);                                 \
    template size_t blend_rotated_span_avx2<In, Out>(const In*, size_t, const double*, size_t,     \
                                                     double, const double*, Out*);                 \
    template size_t rotate_and_blend_span_avx2<In, Out>(                                           \
        const In*, size_t, const In*, size_t, size_t, double, const double*, double*, Out*);
// The template bodies are visible only in this source, so callers can link only to the pairings
// instantiated here; a new sample type needs its own lines.
QUILLFEN_BLEND_AVX2_PAIRING(uint8_t, uint8_t)
QUILLFEN_BLEND_AVX2_PAIRING(uint8_t, uint16_t)
QUILLFEN_BLEND_AVX2_PAIRING(uint16_t, uint8_t)
QUILLFEN_BLEND_AVX2_PAIRING(uint16_t, uint16_t)
#undef QUILLFEN_BLEND_AVX2_PAIRING
template size_t rotate_span_avx2<uint8_t>(const uint8_t*, size_t, const uint8_t*, size_t, size_t,
                                          const double*, double*);
// Rotation has no output sample type, so it stays outside the macro, which would instantiate it
// twice for each In.
template size_t rotate_span_avx2<uint16_t>(const uint16_t*, size_t, const uint16_t*, size_t, size_t,
                                           const double*, double*);

}  // namespace quillfen
