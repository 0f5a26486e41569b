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

float decode_normal_component16(uint16_t sample) {
    return static_cast<float>((static_cast<double>(sample) * sample_scale - 0.5) * 2.0);
}

uint16_t encode_normal_component16(double unit) {
    // Truncation, not rounding; the low 16 bits of the integer are the sample.
    const double scaled = (unit * 0.5 + 0.5) * 65535.0;
    return static_cast<uint16_t>(static_cast<int32_t>(scaled) & 0xFFFF);
}

void blend_normal_pixel16(const uint16_t* base, const uint16_t* detail, float level,
                          uint16_t* out) {
    const normal_vector n{decode_normal_component16(base[0]), decode_normal_component16(base[1]),
                          decode_normal_component16(base[2])};
    const tangent_frame frame = frame_from_normal(n);
    const vector3 t = widen(frame.rows[0]);
    const vector3 b = widen(frame.rows[1]);
    const vector3 nn = widen(frame.rows[2]);
    const vector3 d{decode_normal_component16(detail[0]), decode_normal_component16(detail[1]),
                    decode_normal_component16(detail[2])};
    const double l = level;

    // Detail in the frame, then scaled and added to the base normal.
    const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                    (b.z * d.y + nn.z * d.z) + t.z * d.x};
    const vector3 v{r.x * l + nn.x, r.y * l + nn.y, r.z * l + nn.z};
    const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);

    out[0] = encode_normal_component16(v.x * s);
    out[1] = encode_normal_component16(v.y * s);
    out[2] = encode_normal_component16(v.z * s);
}

void blend_normals16_straightforward(const uint16_t* base, int32_t base_channels,
                                     const uint16_t* detail, int32_t detail_channels, size_t pixels,
                                     float level, uint16_t* out) {
    if ((base_channels != 3 && base_channels != 4) ||
        (detail_channels != 3 && detail_channels != 4))
        return;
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
