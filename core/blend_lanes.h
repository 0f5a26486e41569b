#pragma once

// The blend loops' lanes that need no vector extension beyond SSE2: one pixel
// a "vector", and two pixels in SSE2 doubles, with the operations that the
// tangent-frame blend and the other methods share (the lanes' contract is in
// core/normal_blend_kernels.h). The methods' loops add their own operations
// by deriving from these.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/normal_blend_kernels.h"
#include "core/simd_detection.h"

namespace quillfen::blend_lanes {

// One pixel per "vector": the tails of the wider loops, and the whole loop on
// processors without SSE2.
struct scalar_lanes {
    using vec = double;
    static constexpr size_t width = 1;

    static vec set1(double value) { return value; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec div(vec a, vec b) { return a / b; }
    static vec sqrt(vec a) { return std::sqrt(a); }
    static vec max(vec a, vec b) { return a > b ? a : b; }
    static vec through_single(vec a) {
#if QUILLFEN_HAVE_SSE2
        // GCC 12 (-O2 and up) pairs these scalar lanes into SSE2 vectors and
        // then loses the round trip through float; the conversion
        // instructions themselves keep it.
        const __m128 single = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(a));
        return _mm_cvtsd_f64(_mm_cvtss_sd(_mm_setzero_pd(), single));
#else
        return static_cast<float>(a);
#endif
    }
    // table[p[0]]: the decoded samples, and a mask's strengths.
    static vec look_up(const double* table, const uint8_t* p, size_t) { return table[p[0]]; }
    static void load_normals(const double* decoded, const uint8_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        x = look_up(decoded, p, step);
        y = look_up(decoded, p + 1, step);
        z = look_up(decoded, p + 2, step);
    }
    static void load_normals(const double*, const uint16_t* p, size_t, vec& x, vec& y, vec& z) {
        x = normal_blend_kernels::decoded16<scalar_lanes>(p[0]);
        y = normal_blend_kernels::decoded16<scalar_lanes>(p[1]);
        z = normal_blend_kernels::decoded16<scalar_lanes>(p[2]);
    }
    template <class Out, class In>
    static void store_normals(Out* out, const In* alpha_from, size_t step, vec x, vec y, vec z) {
        const int32_t wx[1] = {static_cast<int32_t>(x)};
        const int32_t wy[1] = {static_cast<int32_t>(y)};
        const int32_t wz[1] = {static_cast<int32_t>(z)};
        normal_blend_kernels::store_normals_by_lane<scalar_lanes>(out, alpha_from, step, wx, wy,
                                                                  wz);
    }
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        x = r[0];
        y = r[1];
        z = r[2];
    }
    static void store_rotated(double* r, vec x, vec y, vec z) {
        r[0] = x;
        r[1] = y;
        r[2] = z;
    }
};

#if QUILLFEN_HAVE_SSE2
// Two pixels at once, one in each lane of SSE2 doubles.
struct sse2_lanes {
    using vec = __m128d;
    static constexpr size_t width = 2;

    static vec set1(double value) { return _mm_set1_pd(value); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec div(vec a, vec b) { return _mm_div_pd(a, b); }
    static vec sqrt(vec a) { return _mm_sqrt_pd(a); }
    static vec max(vec a, vec b) { return _mm_max_pd(a, b); }
    static vec through_single(vec a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
    // table[p[0]] of two pixels `step` samples apart.
    static vec look_up(const double* table, const uint8_t* p, size_t step) {
        return _mm_set_pd(table[p[step]], table[p[0]]);
    }
    static void load_normals(const double* decoded, const uint8_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        x = look_up(decoded, p, step);
        y = look_up(decoded, p + 1, step);
        z = look_up(decoded, p + 2, step);
    }
    static void load_normals(const double*, const uint16_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        using normal_blend_kernels::decoded16;
        x = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[0], p[step], 0, 0)));
        y = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[1], p[step + 1], 0, 0)));
        z = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[2], p[step + 2], 0, 0)));
    }
    template <class Out, class In>
    static void store_normals(Out* out, const In* alpha_from, size_t step, vec x, vec y, vec z) {
        int32_t wx[2];
        int32_t wy[2];
        int32_t wz[2];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wx), _mm_cvttpd_epi32(x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wy), _mm_cvttpd_epi32(y));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wz), _mm_cvttpd_epi32(z));
        normal_blend_kernels::store_normals_by_lane<sse2_lanes>(out, alpha_from, step, wx, wy, wz);
    }
    // Two pixels are x0 y0 | z0 x1 | y1 z1.
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        const vec a = _mm_loadu_pd(r);
        const vec b = _mm_loadu_pd(r + 2);
        const vec c = _mm_loadu_pd(r + 4);
        x = _mm_shuffle_pd(a, b, 0b10);
        y = _mm_shuffle_pd(a, c, 0b01);
        z = _mm_shuffle_pd(b, c, 0b10);
    }
    static void store_rotated(double* r, vec x, vec y, vec z) {
        _mm_storeu_pd(r, _mm_unpacklo_pd(x, y));
        _mm_storeu_pd(r + 2, _mm_shuffle_pd(z, x, 0b10));
        _mm_storeu_pd(r + 4, _mm_unpackhi_pd(y, z));
    }
};
#endif

}  // namespace quillfen::blend_lanes
