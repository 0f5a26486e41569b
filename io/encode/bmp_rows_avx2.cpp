#include "io/encode/bmp_rows_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Only intrinsics and this file's own functions here: an inline function of a
// shared header compiled with -mavx2 could be the copy the linker keeps for
// every caller, including those on processors without AVX2.

size_t bgr_from_rgb_avx2(const uint8_t* in, size_t pixels, uint8_t* out) {
    // Sixteen bytes in and out for four pixels; the four bytes past them are
    // the next pixels' (read, and written again by the next step), so the
    // loop stops two pixels before the row's end.
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t x = 0;
    for (; x + 6 <= pixels; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(p, swap));
    }
    return x;
}

size_t bgr_from_grey_avx2(const uint8_t* in, size_t pixels, uint8_t* out) {
    // Sixteen samples make 48 bytes, in three shuffles of the same load.
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    size_t x = 0;
    for (; x + 16 <= pixels; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        uint8_t* to = out + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(p, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_shuffle_epi8(p, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_shuffle_epi8(p, third));
    }
    return x;
}

}  // namespace quillfen
