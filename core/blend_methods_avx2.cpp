#include "core/blend_methods_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/blend_methods_kernels.h"

namespace quillfen {

// Only intrinsics and this file's own functions here (see
// core/normal_blend_avx2.cpp).

namespace {

// Four doubles per instruction; the IEEE operations of the scalar code, lane
// by lane (no fused multiply-add).
struct avx2_lanes {
    using vec = __m256d;
    static constexpr size_t width = 4;

    static vec set1(double value) { return _mm256_set1_pd(value); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
    static vec sqrt(vec a) { return _mm256_sqrt_pd(a); }
    static vec max(vec a, vec b) { return _mm256_max_pd(a, b); }
    static vec through_single(vec a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }

    static vec load_mask(const uint8_t* p, size_t step) {
        __m256d m;
        if (step == 1) {
            int32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            m = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
        } else {
            m = _mm256_set_pd(p[3 * step], p[2 * step], p[step], p[0]);
        }
        return blend_method_kernels::mask_scale_of<avx2_lanes>(m);
    }
    static vec load_floats(const float* f) { return _mm256_cvtps_pd(_mm_loadu_ps(f)); }
    static void load_normals(const double* decoded, const uint8_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        x = _mm256_set_pd(decoded[p[3 * step]], decoded[p[2 * step]], decoded[p[step]],
                          decoded[p[0]]);
        y = _mm256_set_pd(decoded[p[3 * step + 1]], decoded[p[2 * step + 1]], decoded[p[step + 1]],
                          decoded[p[1]]);
        z = _mm256_set_pd(decoded[p[3 * step + 2]], decoded[p[2 * step + 2]], decoded[p[step + 2]],
                          decoded[p[2]]);
    }

    static void store_normals(uint8_t* out, const uint8_t* alpha_from, size_t step, vec x, vec y,
                              vec z) {
        const __m128i low_byte = _mm_set1_epi32(0xFF);
        const __m128i bx = _mm_and_si128(_mm256_cvttpd_epi32(x), low_byte);
        const __m128i by = _mm_and_si128(_mm256_cvttpd_epi32(y), low_byte);
        const __m128i bz = _mm_and_si128(_mm256_cvttpd_epi32(z), low_byte);
        const __m128i pixels =
            _mm_or_si128(bx, _mm_or_si128(_mm_slli_epi32(by, 8), _mm_slli_epi32(bz, 16)));
        if (step == 4) {
            const __m128i alpha =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha_from)),
                              _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(pixels, alpha));
        } else {
            const __m128i packed = _mm_shuffle_epi8(
                pixels, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
            _mm_storeu_si32(out + 8, _mm_srli_si128(packed, 8));
        }
    }

    static __m256d halves(const double* low, const double* high) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high),
                                    1);
    }
    // As in core/normal_blend_avx2.cpp.
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        const vec p = halves(r, r + 6);       // x0 y0 | x2 y2
        const vec q = halves(r + 2, r + 8);   // z0 x1 | z2 x3
        const vec s = halves(r + 4, r + 10);  // y1 z1 | y3 z3
        x = _mm256_shuffle_pd(p, q, 0b1010);
        y = _mm256_shuffle_pd(p, s, 0b0101);
        z = _mm256_shuffle_pd(q, s, 0b1010);
    }
};

using avx2_pair = blend_method_kernels::paired_method_lanes<avx2_lanes>;

}  // namespace

size_t method_span_avx2(blend_method method, const blend_method_kernels::method_pixels& pixels,
                        size_t count, double level, const double* decoded) {
    using namespace blend_method_kernels;
    return with_method(method, [&]<blend_method m>() {
        const size_t done = method_span<avx2_pair, m>(pixels, count, level, decoded);
        return done +
               method_span<avx2_lanes, m>(advanced(pixels, done), count - done, level, decoded);
    });
}

size_t masked_rotated_span_avx2(const blend_method_kernels::method_pixels& pixels,
                                const double* rotated, size_t count, double level,
                                const double* decoded) {
    using namespace blend_method_kernels;
    const size_t done = masked_rotated_span<avx2_pair>(pixels, rotated, count, level, decoded);
    return done + masked_rotated_span<avx2_lanes>(advanced(pixels, done), rotated + done * 3,
                                                  count - done, level, decoded);
}

size_t decoded_method_span_avx2(blend_method method,
                                const blend_method_kernels::method_pixels& pixels,
                                const float* decoded, size_t count, double level) {
    using namespace blend_method_kernels;
    return with_method(method, [&]<blend_method m>() {
        const size_t done = decoded_method_span<avx2_pair, m>(pixels, decoded, count, level);
        return done + decoded_method_span<avx2_lanes, m>(advanced(pixels, done),
                                                         decoded_at(decoded, done, 0), count - done,
                                                         level);
    });
}

}  // namespace quillfen
