#include "core/normal_blend_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/normal_blend_kernels.h"

// Only intrinsics and this file's own functions here: an inline function of a
// shared header compiled with -mavx2 could be the copy the linker keeps for
// every caller, including those on processors without AVX2.

namespace {

// Four doubles per instruction; multiply, add, divide and square root are the
// IEEE operations of the scalar code, lane by lane (no fused multiply-add).
class avx2_lanes {
public:
    using vec = __m256d;
    static constexpr size_t width = 4;

    static vec set1(double value) { return _mm256_set1_pd(value); }
    static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
    static vec div(vec a, vec b) { return _mm256_div_pd(a, b); }
    static vec sqrt(vec a) { return _mm256_sqrt_pd(a); }
    static vec through_single(vec a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }

    // Samples 0..2 of four pixels: 12 or 16 bytes, never one beyond the last
    // pixel, spread one per 32-bit lane and decoded as decode_normal_component
    // does (the same operations as the table the narrower lanes look up).
    static void load_normals(const double*, const uint8_t* p, size_t step, vec& x, vec& y, vec& z) {
        const __m128i bytes =
            step == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                      : _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                           _mm_loadu_si32(p + 8));
        x = decode(bytes, step == 4 ? spread4(0) : spread3(0));
        y = decode(bytes, step == 4 ? spread4(1) : spread3(1));
        z = decode(bytes, step == 4 ? spread4(2) : spread3(2));
    }

    static void store_normals(uint8_t* out, const uint8_t* alpha_from, size_t step, vec x, vec y,
                              vec z) {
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

    // Four pixels are a = x0 y0 | z0 x1, b = y1 z1 | x2 y2, c = z2 x3 | y3 z3.
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        const vec a = _mm256_loadu_pd(r);
        const vec b = _mm256_loadu_pd(r + 4);
        const vec c = _mm256_loadu_pd(r + 8);
        const vec p = _mm256_blend_pd(a, c, 0b1100);       // x0 y0 | y3 z3
        const vec q = _mm256_permute2f128_pd(a, c, 0x21);  // z0 x1 | z2 x3
        const vec pb = _mm256_blend_pd(p, b, 0b1100);      // x0 y0 | x2 y2
        const vec bp = _mm256_blend_pd(b, p, 0b1100);      // y1 z1 | y3 z3
        x = _mm256_shuffle_pd(pb, q, 0b1010);
        y = _mm256_shuffle_pd(pb, bp, 0b0101);
        z = _mm256_shuffle_pd(q, bp, 0b1010);
    }
    static void store_rotated(double* r, vec x, vec y, vec z) {
        const vec pb = _mm256_shuffle_pd(x, y, 0b0000);  // x0 y0 | x2 y2
        const vec bp = _mm256_shuffle_pd(y, z, 0b1111);  // y1 z1 | y3 z3
        const vec q = _mm256_shuffle_pd(z, x, 0b1010);   // z0 x1 | z2 x3
        const vec p = _mm256_blend_pd(pb, bp, 0b1100);   // x0 y0 | y3 z3
        const vec b = _mm256_blend_pd(bp, pb, 0b1100);   // y1 z1 | x2 y2
        _mm256_storeu_pd(r, _mm256_permute2f128_pd(p, q, 0x20));
        _mm256_storeu_pd(r + 4, b);
        _mm256_storeu_pd(r + 8, _mm256_permute2f128_pd(q, p, 0x31));
    }

private:
    // Byte k of each pixel into the low byte of its 32-bit lane, the rest zero.
    static __m128i spread3(char k) {
        return _mm_setr_epi8(k, -1, -1, -1, k + 3, -1, -1, -1, k + 6, -1, -1, -1, k + 9, -1, -1,
                             -1);
    }
    static __m128i spread4(char k) {
        return _mm_setr_epi8(k, -1, -1, -1, k + 4, -1, -1, -1, k + 8, -1, -1, -1, k + 12, -1, -1,
                             -1);
    }
    static vec decode(__m128i bytes, __m128i spread) {
        const vec byte = _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, spread));
        const vec centred =
            _mm256_sub_pd(_mm256_mul_pd(byte, _mm256_set1_pd(normal_blend_kernels::byte_scale)),
                          _mm256_set1_pd(0.5));
        return through_single(_mm256_mul_pd(centred, _mm256_set1_pd(2.0)));
    }
};

}  // namespace

size_t blend_span_avx2(uint8_t* base, size_t base_step, const uint8_t* detail, size_t detail_step,
                       size_t count, double level, const double* decoded) {
    using namespace normal_blend_kernels;
    const size_t done = blend_span<paired_lanes<avx2_lanes>>(base, base_step, detail, detail_step,
                                                             count, level, decoded);
    return done + blend_span<avx2_lanes>(base + done * base_step, base_step,
                                         detail + done * detail_step, detail_step, count - done,
                                         level, decoded);
}

size_t rotate_span_avx2(const uint8_t* base, size_t base_step, const uint8_t* detail,
                        size_t detail_step, size_t count, const double* decoded, double* rotated) {
    using namespace normal_blend_kernels;
    const size_t done = rotate_span<paired_lanes<avx2_lanes>>(base, base_step, detail, detail_step,
                                                              count, decoded, rotated);
    return done + rotate_span<avx2_lanes>(base + done * base_step, base_step,
                                          detail + done * detail_step, detail_step, count - done,
                                          decoded, rotated + done * 3);
}

size_t blend_rotated_span_avx2(const uint8_t* base, size_t step, const double* rotated,
                               size_t count, double level, const double* decoded,
                               uint8_t* composite) {
    using namespace normal_blend_kernels;
    const size_t done = blend_rotated_span<paired_lanes<avx2_lanes>>(base, step, rotated, count,
                                                                     level, decoded, composite);
    return done + blend_rotated_span<avx2_lanes>(base + done * step, step, rotated + done * 3,
                                                 count - done, level, decoded,
                                                 composite + done * step);
}
