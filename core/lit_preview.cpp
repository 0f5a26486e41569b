/*
 * Shades normal maps as grey RGBA pixels under one light. A pointer position becomes a unit light
 * vector, make_lit_shading multiplies it into 256-entry tables, and shade_lit runs shade_lit_rows
 * over bands of rows that read those tables. Each row goes through shade_four_pixels in groups of
 * four and through shade_pixel for the rest. All forms of the shading must keep the same order of
 * single-precision operations, or a pixel's grey would depend on the path it took.
 */
#include "core/lit_preview.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/normal_blend.h"
#include "core/parallel_bands.h"

namespace quillfen {

namespace {

// decode_normal_component of every byte, made once.
const std::array<float, 256>& decoded_components() {
    // A local static is initialised once even when several threads arrive together; after that the
    // table is only read.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int byte = 0; byte < 256; ++byte)
            values[static_cast<size_t>(byte)] = decode_normal_component(static_cast<uint8_t>(byte));
        return values;
    }();
    return table;
}

light_direction normalised(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    // A zero vector has no direction to scale, so the default, straight out of the image, stands
    // in for it.
    if (length == 0.0f) return light_direction{};
    return light_direction{x / length, y / length, z / length};
}

// Rows of pixels a band shades at least: a preview is split into eight
// bands at most, since waking more threads costs more than they save.
constexpr int64_t smallest_band_rows = 48;

}  // namespace

// The distance is about 0.707, so the elevation is about 26 degrees and the light about (-0.63,
// 0.63, 0.44).
light_direction default_light() { return light_from_pointer(-0.5f, -0.5f); }

light_direction light_from_pointer(float dx, float dy) {
    const float distance = std::sqrt(dx * dx + dy * dy);
    // At the centre the light is overhead, and the divisions by distance below must not run.
    if (distance == 0.0f) return light_direction{};
    // Capped so that a pointer past the half-edge keeps the light on the horizon instead of
    // sending it below.
    const float reach = std::min(distance, 1.0f);
    // Height: the light's elevation falls linearly from 90 degrees at the
    // centre to 0 at a half-edge.
    const float elevation = (1.0f - reach) * 1.57079637f;
    // The part of the unit vector that lies in the image plane. It is shared between x and y by
    // the pointer's direction, with y negated because the pointer's y runs down and the light's
    // runs up.
    const float across = std::cos(elevation);
    return normalised(dx / distance * across, -dy / distance * across, std::sin(elevation));
}

uint8_t lit_grey(uint8_t red, uint8_t green, uint8_t blue, bool green_down, light_direction light) {
    const std::array<float, 256>& decoded = decoded_components();
    const float x = decoded[red];
    const float y = green_down ? -decoded[green] : decoded[green];
    const float z = decoded[blue];
    // The brackets fix the order of the sums to that of shade_pixel; float addition is not
    // associative, so another grouping could change a byte.
    const float along = (x * light.x + y * light.y) + z * light.z;
    const float length = std::sqrt((x * x + y * y) + z * z);
    return grey_of_facing(length == 0.0f ? light.z : along / length);
}

lit_shading make_lit_shading(bool green_down, light_direction light) {
    const std::array<float, 256>& decoded = decoded_components();
    lit_shading shading{};
    for (size_t byte = 0; byte < 256; ++byte) {
        const float value = decoded[byte];
        // The green convention enters the tables here alone, through along_y; the square is the
        // same for either sign.
        const float green = green_down ? -value : value;
        shading.along_x[byte] = value * light.x;
        shading.along_y[byte] = green * light.y;
        shading.along_z[byte] = value * light.z;
        shading.square[byte] = value * value;
    }
    shading.straight_out = light.z;
    return shading;
}

void shade_four_pixels(const lit_shading& shading, const uint8_t* const pixels[4], uint8_t greys[4],
                       sample_order order) {
    // Green is sample 1 in both orders, so red and blue swap between 0 and 2 and their indices add
    // up to 2.
    const int red_at = order == sample_order::rgb ? 0 : 2;
    const int blue_at = 2 - red_at;
#if defined(__SSE2__)
    // Gathers one table value for each pixel, pixel 0 in lane 0, so that lane k ends up in
    // greys[k].
    const auto lanes = [&](const float* table, int sample) {
        return _mm_setr_ps(table[pixels[0][sample]], table[pixels[1][sample]],
                           table[pixels[2][sample]], table[pixels[3][sample]]);
    };
    // shade_pixel's steps, in its order, four lanes at a time: the same
    // single-precision operations give the same bytes.
    const __m128 along =
        _mm_add_ps(_mm_add_ps(lanes(shading.along_x, red_at), lanes(shading.along_y, 1)),
                   lanes(shading.along_z, blue_at));
    const __m128 squared =
        _mm_add_ps(_mm_add_ps(lanes(shading.square, red_at), lanes(shading.square, 1)),
                   lanes(shading.square, blue_at));
    const __m128 length = _mm_sqrt_ps(squared);
    const __m128 zero = _mm_setzero_ps();
    // Each lane becomes all ones or all zeros, so the and/andnot pair below picks a value without
    // a branch. The 0 / 0 of a zero length is masked out.
    const __m128 flat = _mm_cmpeq_ps(length, zero);
    // The quotient of a zero length is not used.
    const __m128 facing = _mm_or_ps(_mm_and_ps(flat, _mm_set1_ps(shading.straight_out)),
                                    _mm_andnot_ps(flat, _mm_div_ps(along, length)));
    // max(0, facing) by mask: a lane that faces away fails the comparison and becomes 0, which
    // leaves the ambient share, 0.15 x 255 + 0.5 = 38.75, stored as 38.
    const __m128 lit_side = _mm_and_ps(_mm_cmpgt_ps(facing, zero), facing);
    const float shaded_share = 1.0f - LIT_AMBIENT;
    const __m128 lit =
        _mm_add_ps(_mm_set1_ps(LIT_AMBIENT), _mm_mul_ps(_mm_set1_ps(shaded_share), lit_side));
    const __m128 scaled = _mm_add_ps(_mm_mul_ps(lit, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    const __m128 below = _mm_cmplt_ps(scaled, _mm_set1_ps(255.0f));
    // Full light gives 255.5, which this holds at 255 as grey_of_facing does.
    const __m128 clamped =
        _mm_or_ps(_mm_and_ps(below, scaled), _mm_andnot_ps(below, _mm_set1_ps(255.0f)));
    // The aligned store needs a 16-byte boundary. The conversion truncates as the scalar cast
    // does, so the 0.5 added above does the rounding.
    alignas(16) int32_t bytes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_cvttps_epi32(clamped));
    for (int k = 0; k < 4; ++k) greys[k] = static_cast<uint8_t>(bytes[k]);
#else
    for (int k = 0; k < 4; ++k)
        greys[k] = shade_pixel(shading, pixels[k][red_at], pixels[k][1], pixels[k][blue_at]);
#endif
}

void shade_lit_rows(image_view source, sample_order order, const lit_shading& shading,
                    image_data& grey, int64_t first_row, int64_t end_row) {
    const int red_at = order == sample_order::rgb ? 0 : 2;
    const int blue_at = 2 - red_at;
    const size_t step = static_cast<size_t>(source.channels);
    const size_t row_samples = static_cast<size_t>(source.width) * step;
    for (int64_t row = first_row; row < end_row; ++row) {
        // Both offsets come from the absolute row number, so a band can start at any row without
        // knowing of the others.
        const uint8_t* in = source.pixels + static_cast<size_t>(row) * row_samples;
        uint8_t* out = grey.pixels + static_cast<size_t>(row) * static_cast<size_t>(grey.width) * 4;
        int32_t x = 0;
        // Width 10 takes two rounds here and leaves two pixels to the loop below; both pointers
        // carry over to it.
        for (; x + 4 <= source.width; x += 4, in += 4 * step, out += 16) {
            const uint8_t* const four[4] = {in, in + step, in + 2 * step, in + 3 * step};
            uint8_t greys[4];
            shade_four_pixels(shading, four, greys, order);
            for (int k = 0; k < 4; ++k) {
                out[4 * k] = greys[k];
                out[4 * k + 1] = greys[k];
                out[4 * k + 2] = greys[k];
                out[4 * k + 3] = 255;
            }
        }
        for (; x < source.width; ++x, in += step, out += 4) {
            const uint8_t value = shade_pixel(shading, in[red_at], in[1], in[blue_at]);
            out[0] = value;
            out[1] = value;
            out[2] = value;
            out[3] = 255;
        }
    }
}

bool shade_lit(image_view source, sample_order order, bool green_down, light_direction light,
               int workers, image_data& grey) {
    if (!has_image(source) || (source.channels != 3 && source.channels != 4) ||
        grey.width != source.width || grey.height != source.height || grey.channels != 4 ||
        grey.pixels == nullptr)
        return false;
    // Made once before the bands start; they share it and only read it.
    const lit_shading shading = make_lit_shading(green_down, light);
    run_in_bands(workers, source.height, smallest_band_rows, [&](int64_t begin, int64_t end) {
        shade_lit_rows(source, order, shading, grey, begin, end);
    });
    return true;
}

}  // namespace quillfen
