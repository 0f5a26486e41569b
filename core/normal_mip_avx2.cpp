#include "core/normal_mip_avx2.h"

#include <immintrin.h>

#include <cstring>

#include "core/normal_blend_kernels.h"

namespace quillfen {

void next_mip_row_avx2(const uint8_t* top, size_t second_row, size_t second_column, size_t channels,
                       int32_t n, const double* table, uint8_t* out) {
    const size_t step = 2 * channels;  // source bytes from one output pixel to the next
    for (int32_t x = 0; x + 4 <= n; x += 4, out += 12) {
        const uint8_t* a = top + static_cast<size_t>(x) * step;
        __m256d v[3];
        for (int k = 0; k < 3; ++k) {
            // Four table entries by plain loads: a gather is slower on
            // processors that guard it in microcode.
            auto four = [&](size_t offset) {
                const uint8_t* p = a + offset + static_cast<size_t>(k);
                return _mm256_setr_pd(table[p[0]], table[p[step]], table[p[2 * step]],
                                      table[p[3 * step]]);
            };
            const __m256d sum = _mm256_add_pd(
                _mm256_add_pd(_mm256_add_pd(four(0), four(second_column)), four(second_row)),
                four(second_row + second_column));
            v[k] = _mm256_mul_pd(sum, _mm256_set1_pd(0.25));
        }
        const __m256d length_squared = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v[2], v[2]), _mm256_mul_pd(v[1], v[1])),
                          _mm256_mul_pd(v[0], v[0])),
            _mm256_set1_pd(normal_blend_kernels::length_epsilon));
        const __m256d s = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(length_squared));
        __m128i bytes[3];
        for (int k = 0; k < 3; ++k) {
            const __m256d scaled = _mm256_mul_pd(
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(v[k], s), _mm256_set1_pd(0.5)),
                              _mm256_set1_pd(0.5)),
                _mm256_set1_pd(255.0));
            // The low 8 bits of each truncated value.
            bytes[k] = _mm_and_si128(_mm256_cvttpd_epi32(scaled), _mm_set1_epi32(0xFF));
        }
        // X0 X1 X2 X3 Y0 .. Z3 as bytes, then in pixel order.
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(bytes[0], bytes[1]),
                                                _mm_packus_epi32(bytes[2], bytes[2]));
        const __m128i pixels = _mm_shuffle_epi8(
            packed, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
        alignas(16) uint8_t twelve[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(twelve), pixels);
        std::memcpy(out, twelve, 12);
    }
}

}  // namespace quillfen
