#pragma once

// The AVX2 lanes that the blend loops share: the tangent-frame blend's and
// the other methods' (the lanes' contract is in core/normal_blend_kernels.h).
// Include only from sources compiled for AVX2 (cmake/Avx2Sources.cmake). The
// lanes have internal linkage and are always inlined, so that no copy
// compiled for AVX2 can be the one the linker keeps for code compiled for the
// baseline.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/normal_blend_kernels.h"
#include "core/sample_axes_avx2.h"

namespace quillfen::blend_lanes {
namespace {

// Four doubles per instruction; multiply, add, divide and square root are the
// IEEE operations of the scalar code, lane by lane (no fused multiply-add).
struct avx2_lanes {
    using vec = __m256d;
    static constexpr size_t width = 4;

    static QUILLFEN_KERNEL_INLINE vec set1(double value) { return _mm256_set1_pd(value); }
    static QUILLFEN_KERNEL_INLINE vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static QUILLFEN_KERNEL_INLINE vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    static QUILLFEN_KERNEL_INLINE vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static QUILLFEN_KERNEL_INLINE vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
    static QUILLFEN_KERNEL_INLINE vec sqrt(vec a) { return _mm256_sqrt_pd(a); }
    static QUILLFEN_KERNEL_INLINE vec max(vec a, vec b) { return _mm256_max_pd(a, b); }
    static QUILLFEN_KERNEL_INLINE vec through_single(vec a) {
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(a));
    }

    // table[p[0]] of four pixels `step` samples apart: on some processors
    // the loads cost less than converting the bytes in vectors.
    static QUILLFEN_KERNEL_INLINE vec look_up(const double* table, const uint8_t* p, size_t step) {
        return _mm256_set_pd(table[p[3 * step]], table[p[2 * step]], table[p[step]], table[p[0]]);
    }

    // Samples 0..2 of four pixels, decoded by table.
    static QUILLFEN_KERNEL_INLINE void load_normals(const double* decoded, const uint8_t* p,
                                                    size_t step, vec& x, vec& y, vec& z) {
        x = look_up(decoded, p, step);
        y = look_up(decoded, p + 1, step);
        z = look_up(decoded, p + 2, step);
    }

    // Samples 0..2 of four 16-bit pixels, widened to 32 bits in vectors and
    // decoded by arithmetic (a table of 65536 doubles would not stay in cache).
    static QUILLFEN_KERNEL_INLINE void load_normals(const double*, const uint16_t* p, size_t step,
                                                    vec& x, vec& y, vec& z) {
        __m128i xs;
        __m128i ys;
        __m128i zs;
        split_samples16(p, step, xs, ys, zs);
        x = normal_blend_kernels::decoded16<avx2_lanes>(_mm256_cvtepi32_pd(xs));
        y = normal_blend_kernels::decoded16<avx2_lanes>(_mm256_cvtepi32_pd(ys));
        z = normal_blend_kernels::decoded16<avx2_lanes>(_mm256_cvtepi32_pd(zs));
    }

    static QUILLFEN_KERNEL_INLINE void store_normals(uint8_t* out, const uint8_t* alpha_from,
                                                     size_t step, vec x, vec y, vec z) {
        const __m128i low_byte = _mm_set1_epi32(0xFF);
        const __m128i bx = _mm_and_si128(_mm256_cvttpd_epi32(x), low_byte);
        const __m128i by = _mm_and_si128(_mm256_cvttpd_epi32(y), low_byte);
        const __m128i bz = _mm_and_si128(_mm256_cvttpd_epi32(z), low_byte);
        // One pixel per 32-bit lane, samples 0..2 in its low three bytes.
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

    // 16-bit samples 0..2 of four pixels, the low 16 bits of each truncation.
    static QUILLFEN_KERNEL_INLINE void store_normals(uint16_t* out, const uint16_t* alpha_from,
                                                     size_t step, vec x, vec y, vec z) {
        const __m128i low_half = _mm_set1_epi32(0xFFFF);
        const __m128i sx = _mm_and_si128(_mm256_cvttpd_epi32(x), low_half);
        const __m128i sy = _mm_and_si128(_mm256_cvttpd_epi32(y), low_half);
        const __m128i sz = _mm_and_si128(_mm256_cvttpd_epi32(z), low_half);
        const __m128i xy = _mm_or_si128(sx, _mm_slli_epi32(sy, 16));  // x y of each pixel
        if (step == 4) {
            const __m128i alpha =
                _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha_from)), 16);
            const __m128i alpha_high = _mm_srli_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha_from + 8)), 16);
            // Each pixel's z a: the alphas sit in the odd 32-bit lanes of the loads.
            const __m128i alphas = _mm_castps_si128(_mm_shuffle_ps(
                _mm_castsi128_ps(alpha), _mm_castsi128_ps(alpha_high), _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128i za = _mm_or_si128(sz, _mm_slli_epi32(alphas, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(xy, za));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi32(xy, za));
        } else {
            // x0 y0 z0 x1 y1 z1 x2 y2 | z2 x3 y3 z3.
            const __m128i lo = _mm_unpacklo_epi32(xy, sz);  // x0y0 z0 x1y1 z1
            const __m128i hi = _mm_unpackhi_epi32(xy, sz);  // x2y2 z2 x3y3 z3
            const __m128i first = _mm_shuffle_epi8(
                lo, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
            const __m128i second = _mm_shuffle_epi8(
                hi, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(first, _mm_slli_si128(second, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), _mm_srli_si128(second, 4));
        }
    }

    // The pairings that change depth: one lane at a time.
    template <class Out, class In>
    static QUILLFEN_KERNEL_INLINE void store_normals(Out* out, const In* alpha_from, size_t step,
                                                     vec x, vec y, vec z) {
        alignas(16) int32_t wx[4];
        alignas(16) int32_t wy[4];
        alignas(16) int32_t wz[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(wx), _mm256_cvttpd_epi32(x));
        _mm_store_si128(reinterpret_cast<__m128i*>(wy), _mm256_cvttpd_epi32(y));
        _mm_store_si128(reinterpret_cast<__m128i*>(wz), _mm256_cvttpd_epi32(z));
        normal_blend_kernels::store_normals_by_lane<avx2_lanes>(out, alpha_from, step, wx, wy, wz);
    }

    // A vector of two doubles at `low` and two at `high`.
    static QUILLFEN_KERNEL_INLINE __m256d halves(const double* low, const double* high) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high),
                                    1);
    }
    // Four pixels are x0 y0, z0 x1, y1 z1, x2 y2, z2 x3, y3 z3 in pairs of
    // doubles; pairs 0 and 3, 1 and 4, 2 and 5 make whole vectors, which two
    // shuffles each sort into axes (no crossing of vector halves).
    static QUILLFEN_KERNEL_INLINE void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        const vec p = halves(r, r + 6);       // x0 y0 | x2 y2
        const vec q = halves(r + 2, r + 8);   // z0 x1 | z2 x3
        const vec s = halves(r + 4, r + 10);  // y1 z1 | y3 z3
        x = _mm256_shuffle_pd(p, q, 0b1010);
        y = _mm256_shuffle_pd(p, s, 0b0101);
        z = _mm256_shuffle_pd(q, s, 0b1010);
    }
    static QUILLFEN_KERNEL_INLINE void store_rotated(double* r, vec x, vec y, vec z) {
        const vec p = _mm256_shuffle_pd(x, y, 0b0000);  // x0 y0 | x2 y2
        const vec q = _mm256_shuffle_pd(z, x, 0b1010);  // z0 x1 | z2 x3
        const vec s = _mm256_shuffle_pd(y, z, 0b1111);  // y1 z1 | y3 z3
        _mm_storeu_pd(r, _mm256_castpd256_pd128(p));
        _mm_storeu_pd(r + 2, _mm256_castpd256_pd128(q));
        _mm_storeu_pd(r + 4, _mm256_castpd256_pd128(s));
        _mm_storeu_pd(r + 6, _mm256_extractf128_pd(p, 1));
        _mm_storeu_pd(r + 8, _mm256_extractf128_pd(q, 1));
        _mm_storeu_pd(r + 10, _mm256_extractf128_pd(s, 1));
    }
};

}  // namespace
}  // namespace quillfen::blend_lanes
