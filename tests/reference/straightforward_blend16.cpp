/*
 * Blends normal maps of 8 or 16 bits per sample, pixel by pixel. Both whole-image loops decode a
 * base and a detail normal, pass them through blended_unit_normal and encode the three results, so
 * the arithmetic in the middle is the same at every depth. One loop works purely on 16-bit samples
 * and may run in place; the other reads at the base's depth and writes at the composite's. Alpha
 * takes no part in the blend and is carried over from the base.
 */
#include "tests/reference/straightforward_blend16.h"

#include <bit>
#include <cmath>

#include "core/normal_blend.h"

namespace quillfen {

namespace {

// 1/65535 rounded to single precision (bit pattern 0x37800080).
const double sample_scale = static_cast<double>(std::bit_cast<float>(uint32_t{0x37800080}));

// Single-precision machine epsilon, added under every square root.
constexpr double length_epsilon = 0x1p-23;

struct vector3 {
    double x;
    double y;
    double z;
};

vector3 widen(const float (&row)[3]) { return {row[0], row[1], row[2]}; }

}  // namespace

// 0 decodes to -1. 65535 times the scale falls short of 1 by 2^-32, and the final rounding to
// single brings the result to exactly 1. Rounding earlier than that last cast could give other
// values.
float decode_normal_component16(uint16_t sample) {
    return static_cast<float>((static_cast<double>(sample) * sample_scale - 0.5) * 2.0);
}

// 0 encodes to 32767.5 and so 32767, -1 to 0 and 1 to 65535. The cast goes through int32_t because
// converting a negative double straight to an unsigned type is undefined; the mask then wraps and
// does not clamp.
uint16_t encode_normal_component16(double unit) {
    // Truncation, not rounding; the low 16 bits of the integer are the sample.
    const double scaled = (unit * 0.5 + 0.5) * 65535.0;
    return static_cast<uint16_t>(static_cast<int32_t>(scaled) & 0xFFFF);
}

// Computes t * d.x + b * d.y + nn * d.z, scales it by the level and adds nn. A flat detail (0, 0,
// 1) gives nn * (level + 1), which keeps the base direction for any level from 0 up. The additions
// are ordered as in the 8-bit loop of straightforward_blend.cpp, so both round alike; keep the two
// in step.
void blended_unit_normal(normal_vector n, normal_vector detail, float level, double unit[3]) {
    const tangent_frame frame = frame_from_normal(n);
    const vector3 t = widen(frame.rows[0]);
    const vector3 b = widen(frame.rows[1]);
    const vector3 nn = widen(frame.rows[2]);
    const vector3 d{detail.x, detail.y, detail.z};
    const double l = level;

    // Detail in the frame, then scaled and added to the base normal.
    const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                    (b.z * d.y + nn.z * d.z) + t.z * d.x};
    const vector3 v{r.x * l + nn.x, r.y * l + nn.y, r.z * l + nn.z};
    // The epsilon keeps the root above zero when the detail cancels the base normal; the output is
    // then (0, 0, 0).
    const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);

    unit[0] = v.x * s;
    unit[1] = v.y * s;
    unit[2] = v.z * s;
}

// Both normals are fully decoded before the first write, so `out` may point at `base`.
void blend_normal_pixel16(const uint16_t* base, const uint16_t* detail, float level,
                          uint16_t* out) {
    const normal_vector n{decode_normal_component16(base[0]), decode_normal_component16(base[1]),
                          decode_normal_component16(base[2])};
    const normal_vector d{decode_normal_component16(detail[0]),
                          decode_normal_component16(detail[1]),
                          decode_normal_component16(detail[2])};
    double unit[3];
    blended_unit_normal(n, d, level, unit);
    out[0] = encode_normal_component16(unit[0]);
    out[1] = encode_normal_component16(unit[1]);
    out[2] = encode_normal_component16(unit[2]);
}

namespace {

// The index counts samples, not bytes, at either depth; the cast needs `pixels` aligned for
// uint16_t when the depth is 16.
float decoded_sample(const uint8_t* pixels, int32_t depth, size_t index) {
    if (depth == 16)
        return decode_normal_component16(reinterpret_cast<const uint16_t*>(pixels)[index]);
    return decode_normal_component(pixels[index]);
}

void store_sample(uint8_t* pixels, int32_t depth, size_t index, uint32_t value) {
    if (depth == 16)
        reinterpret_cast<uint16_t*>(pixels)[index] = static_cast<uint16_t>(value);
    else
        pixels[index] = static_cast<uint8_t>(value);
}

}  // namespace

void blend_normals_at_depths_straightforward(image_view base, const uint8_t* detail,
                                             int32_t detail_channels, float level,
                                             image_data& composite) {
    // Every mismatch is caught before the first write, so a refused call leaves the composite as
    // it was.
    const bool depths =
        (base.depth == 8 || base.depth == 16) && (composite.depth == 8 || composite.depth == 16);
    if (!depths || (base.channels != 3 && base.channels != 4) ||
        (detail_channels != 3 && detail_channels != 4) || base.pixels == nullptr ||
        detail == nullptr || composite.pixels == nullptr || composite.width != base.width ||
        composite.height != base.height || composite.channels != base.channels)
        return;
    // Widening before the multiplication keeps large images from overflowing 32 bits.
    const size_t pixels = static_cast<size_t>(base.width) * static_cast<size_t>(base.height);
    const size_t step = static_cast<size_t>(base.channels);
    const size_t detail_step = static_cast<size_t>(detail_channels);
    for (size_t i = 0; i < pixels; ++i) {
        const size_t at = i * step;
        const size_t detail_at = i * detail_step;
        const normal_vector n{decoded_sample(base.pixels, base.depth, at),
                              decoded_sample(base.pixels, base.depth, at + 1),
                              decoded_sample(base.pixels, base.depth, at + 2)};
        // The detail has no depth of its own here: it is read at the base's, so the caller must
        // convert it beforehand.
        const normal_vector d{decoded_sample(detail, base.depth, detail_at),
                              decoded_sample(detail, base.depth, detail_at + 1),
                              decoded_sample(detail, base.depth, detail_at + 2)};
        double unit[3];
        blended_unit_normal(n, d, level, unit);
        for (size_t k = 0; k < 3; ++k) {
            // The 8-bit branch repeats the byte rule of the 8-bit blend, with truncation and
            // wrapping.
            const uint32_t value =
                composite.depth == 16
                    ? encode_normal_component16(unit[k])
                    : static_cast<uint32_t>(static_cast<int32_t>((unit[k] * 0.5 + 0.5) * 255.0) &
                                            0xFF);
            store_sample(composite.pixels, composite.depth, at + k, value);
        }
        if (step == 4) {
            uint32_t alpha = base.depth == 16
                                 ? reinterpret_cast<const uint16_t*>(base.pixels)[at + 3]
                                 : base.pixels[at + 3];
            // 257 maps the ends exactly, 0 to 0 and 255 to 65535; 128 becomes 32896.
            if (base.depth == 8 && composite.depth == 16) alpha *= 257;
            // Adding 32767 rounds to nearest: 128 becomes 0, 129 becomes 1 and 32896 becomes 128.
            // The largest sum, 16744192, fits in 32 bits.
            if (base.depth == 16 && composite.depth == 8) alpha = (alpha * 255 + 32767) / 65535;
            store_sample(composite.pixels, composite.depth, at + 3, alpha);
        }
    }
}

void blend_normals16_straightforward(const uint16_t* base, int32_t base_channels,
                                     const uint16_t* detail, int32_t detail_channels, size_t pixels,
                                     float level, uint16_t* out) {
    if ((base_channels != 3 && base_channels != 4) ||
        (detail_channels != 3 && detail_channels != 4))
        return;
    // Input and output advance by the same step, so an in-place run overwrites only the pixel it
    // has already read.
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* from = base + i * static_cast<size_t>(base_channels);
        uint16_t* to = out + i * static_cast<size_t>(base_channels);
        const uint16_t alpha = base_channels == 4 ? from[3] : 0;
        uint16_t result[3];
        blend_normal_pixel16(from, detail + i * static_cast<size_t>(detail_channels), level,
                             result);
        to[0] = result[0];
        to[1] = result[1];
        to[2] = result[2];
        if (base_channels == 4) to[3] = alpha;
    }
}

}  // namespace quillfen
