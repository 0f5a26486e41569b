#include "core/normal_mip.h"

#include <algorithm>
#include <cmath>

#include "core/normal_blend.h"
#include "core/normal_blend_kernels.h"
#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "core/vector_extensions.h"

// Defined by the build where core/normal_mip_avx2.cpp is compiled in.
#if defined(QUILLFEN_AVX2_KERNELS)
#include "core/normal_mip_avx2.h"
#endif

namespace quillfen {

namespace {

// Every byte's decoded component, in double precision as the blend uses it.
const decoded_bytes& decoded() {
    static const decoded_bytes table = decoded_byte_table();
    return table;
}

// The blend's byte of a unit component: 0.5 * (u + 1) * 255 truncated, its
// low 8 bits.
uint8_t encoded_component(double unit) {
    return static_cast<uint8_t>(static_cast<int32_t>((unit * 0.5 + 0.5) * 255.0) & 0xFF);
}

// A 16-bit sample's decoded component, in double precision as the blend uses
// it: float((c * k16 - 0.5) * 2), k16 the single-precision nearest to 1/65535.
double decoded16(uint16_t sample) {
    return static_cast<double>(static_cast<float>(
        (static_cast<double>(sample) * normal_blend_kernels::sample16_scale - 0.5) * 2.0));
}

// The blend's 16-bit sample of a unit component: 0.5 * (u + 1) * 65535
// truncated, its low 16 bits.
uint16_t encoded_component16(double unit) {
    return static_cast<uint16_t>(static_cast<int32_t>((unit * 0.5 + 0.5) * 65535.0) & 0xFFFF);
}

// next_mip_rows for a level of 16-bit samples, one pixel at a time: the same
// sums in the same order as the 8-bit loop, over the 16-bit decode.
void next_mip_rows16(image_view level, uint16_t* below, int32_t first_row, int32_t end_row) {
    const int32_t width = mip_side(level.width);
    const uint16_t* samples = samples16(level);
    const size_t channels = static_cast<size_t>(level.channels);
    const size_t row_samples = static_cast<size_t>(level.width) * channels;
    const size_t second_column = level.width > 1 ? channels : 0;
    const size_t second_row = level.height > 1 ? row_samples : 0;
    for (int64_t y = first_row; y < end_row; ++y) {
        const uint16_t* top = samples + static_cast<size_t>(y) * 2 * row_samples;
        uint16_t* o = below + static_cast<size_t>(y) * width * 3;
        for (int32_t x = 0; x < width; ++x, o += 3) {
            const uint16_t* a = top + static_cast<size_t>(x) * 2 * channels;
            const uint16_t* b = a + second_column;
            const uint16_t* c = a + second_row;
            const uint16_t* d = c + second_column;
            double v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = (((decoded16(a[k]) + decoded16(b[k])) + decoded16(c[k])) + decoded16(d[k])) *
                       0.25;
            const double s = 1.0 / std::sqrt((v[2] * v[2] + v[1] * v[1]) + v[0] * v[0] +
                                             normal_blend_kernels::length_epsilon);
            for (int k = 0; k < 3; ++k) o[k] = encoded_component16(v[k] * s);
        }
    }
}

// Output rows per band.
constexpr int64_t smallest_band_rows = 16;

}  // namespace

int32_t mip_side(int32_t side) { return side > 1 ? side / 2 : 1; }

int32_t mip_level_count(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    int32_t count = 1;
    while (width > 1 || height > 1) {
        width = mip_side(width);
        height = mip_side(height);
        ++count;
    }
    return count;
}

void next_mip_rows(image_view level, uint8_t* below, int32_t first_row, int32_t end_row) {
    if (level.depth == 16) {
        next_mip_rows16(level, reinterpret_cast<uint16_t*>(below), first_row, end_row);
        return;
    }
    const int32_t width = mip_side(level.width);
    const double* table = decoded().values;
    const size_t channels = static_cast<size_t>(level.channels);
    const size_t row_bytes = static_cast<size_t>(level.width) * channels;
    // A side of 1 takes its pixel twice.
    const size_t second_column = level.width > 1 ? channels : 0;
    const size_t second_row = level.height > 1 ? row_bytes : 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    const bool avx2 = avx2_in_use();
#endif
    for (int64_t y = first_row; y < end_row; ++y) {
        const uint8_t* top = level.pixels + static_cast<size_t>(y) * 2 * row_bytes;
        uint8_t* o = below + static_cast<size_t>(y) * width * 3;
        int32_t x = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
        // Four pixels at once, with the same operations in the same order.
        if (avx2) {
            x = width / 4 * 4;
            next_mip_row_avx2(top, second_row, second_column, channels, x, table, o);
            o += static_cast<size_t>(x) * 3;
        }
#endif
#if QUILLFEN_HAVE_SSE2
        // Two pixels at once, one in each lane: the same operations in the
        // same order as the pixel-by-pixel loop below, so the same bytes.
        for (; x + 2 <= width; x += 2, o += 6) {
            const uint8_t* a0 = top + static_cast<size_t>(x) * 2 * channels;
            const uint8_t* a1 = a0 + 2 * channels;
            __m128d v[3];
            for (int k = 0; k < 3; ++k) {
                auto pair = [&](size_t offset) {
                    return _mm_set_pd(table[a1[offset + k]], table[a0[offset + k]]);
                };
                const __m128d sum = _mm_add_pd(
                    _mm_add_pd(_mm_add_pd(pair(0), pair(second_column)), pair(second_row)),
                    pair(second_row + second_column));
                v[k] = _mm_mul_pd(sum, _mm_set1_pd(0.25));
            }
            const __m128d length_squared =
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(v[2], v[2]), _mm_mul_pd(v[1], v[1])),
                                      _mm_mul_pd(v[0], v[0])),
                           _mm_set1_pd(normal_blend_kernels::length_epsilon));
            const __m128d s = _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(length_squared));
            for (int k = 0; k < 3; ++k) {
                const __m128d scaled = _mm_mul_pd(
                    _mm_add_pd(_mm_mul_pd(_mm_mul_pd(v[k], s), _mm_set1_pd(0.5)), _mm_set1_pd(0.5)),
                    _mm_set1_pd(255.0));
                const __m128i whole = _mm_cvttpd_epi32(scaled);
                o[k] = static_cast<uint8_t>(_mm_cvtsi128_si32(whole) & 0xFF);
                o[3 + k] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(whole, 4)) & 0xFF);
            }
        }
#endif
        for (; x < width; ++x, o += 3) {
            const uint8_t* a = top + static_cast<size_t>(x) * 2 * channels;
            const uint8_t* b = a + second_column;
            const uint8_t* c = a + second_row;
            const uint8_t* d = c + second_column;
            double v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = (((table[a[k]] + table[b[k]]) + table[c[k]]) + table[d[k]]) * 0.25;
            const double s = 1.0 / std::sqrt((v[2] * v[2] + v[1] * v[1]) + v[0] * v[0] +
                                             normal_blend_kernels::length_epsilon);
            for (int k = 0; k < 3; ++k) o[k] = encoded_component(v[k] * s);
        }
    }
}

image_data next_mip_level(image_view level, int workers) {
    if (!has_image(level) || (level.channels != 3 && level.channels != 4)) return {};
    if (level.depth != 8 && level.depth != 16) return {};
    image_data out = allocate_image(mip_side(level.width), mip_side(level.height), 3, level.depth);
    if (!has_image(out)) return {};
    run_in_bands(workers, out.height, smallest_band_rows, [&](int64_t begin, int64_t end) {
        next_mip_rows(level, out.pixels, static_cast<int32_t>(begin), static_cast<int32_t>(end));
    });
    return out;
}

}  // namespace quillfen
