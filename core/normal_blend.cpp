#include "core/normal_blend.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// 1/255 rounded to single precision (bit pattern 0x3B808081), as the decoder's
// scale; slightly above 1/255, so byte 255 decodes just above 1.
const double byte_scale = static_cast<double>(std::bit_cast<float>(uint32_t{0x3B808081}));

// Single-precision machine epsilon, added under every square root so that no
// length is ever zero and no unit component reaches 1.
const double length_epsilon = 1.1920928955078125e-7;

struct vector3 {
    double x;
    double y;
    double z;
};

vector3 widen(const float (&row)[3]) { return {row[0], row[1], row[2]}; }

uint8_t encode_component(double unit) {
    // Truncation, not rounding; the low 8 bits of the integer are the byte.
    const double scaled = (unit * 0.5 + 0.5) * 255.0;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

// Kept inside the per-pixel loop rather than called: the frame stays in registers.
inline tangent_frame build_frame(normal_vector n) {
    const double x = n.x;
    const double y = n.y;
    const double z = n.z;

    // up x n with up = (0, 1, 0), written out in full so that signed zeros and
    // rounding match the product term by term.
    const vector3 t{1.0 * z - 0.0 * y, 0.0 * x - 0.0 * z, 0.0 * y - 1.0 * x};
    const double g = 1.0 / std::sqrt((t.z * t.z + t.y * t.y) + t.x * t.x + length_epsilon);
    const vector3 tangent{t.x * g, t.y * g, t.z * g};

    // n x T, from the unrounded tangent.
    const vector3 b{tangent.z * y - tangent.y * z, tangent.x * z - x * tangent.z,
                    x * tangent.y - tangent.x * y};
    const double h = 1.0 / std::sqrt((b.y * b.y + b.z * b.z) + b.x * b.x + length_epsilon);

    tangent_frame frame;
    frame.rows[0][0] = static_cast<float>(tangent.x);
    frame.rows[0][1] = static_cast<float>(tangent.y);
    frame.rows[0][2] = static_cast<float>(tangent.z);
    frame.rows[1][0] = static_cast<float>(b.x * h);
    frame.rows[1][1] = static_cast<float>(b.y * h);
    frame.rows[1][2] = static_cast<float>(b.z * h);
    frame.rows[2][0] = n.x;
    frame.rows[2][1] = n.y;
    frame.rows[2][2] = n.z;
    return frame;
}

}  // namespace

float decode_normal_component(uint8_t byte) {
    return static_cast<float>((static_cast<double>(byte) * byte_scale - 0.5) * 2.0);
}

tangent_frame frame_from_normal(normal_vector n) { return build_frame(n); }

void blend_normals(image_data& base, const uint8_t* detail_pixels, float level,
                   int32_t detail_channels) {
    if (base.pixels == nullptr || detail_pixels == nullptr) return;
    if ((base.channels != 3 && base.channels != 4) ||
        (detail_channels != 3 && detail_channels != 4))
        return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t base_step = static_cast<size_t>(base.channels);
    const size_t detail_step = static_cast<size_t>(detail_channels);
    const double l = level;

    // A byte decodes to one of 256 values: look them up rather than convert six
    // bytes per pixel.
    float decoded[256];
    for (int b = 0; b < 256; ++b) decoded[b] = decode_normal_component(static_cast<uint8_t>(b));

    uint8_t* out = base.pixels;
    const uint8_t* detail = detail_pixels;
    for (size_t i = 0; i < pixel_count; ++i, out += base_step, detail += detail_step) {
        const normal_vector n{decoded[out[0]], decoded[out[1]], decoded[out[2]]};
        const vector3 d{decoded[detail[0]], decoded[detail[1]], decoded[detail[2]]};

        const tangent_frame frame = build_frame(n);
        const vector3 t = widen(frame.rows[0]);
        const vector3 b = widen(frame.rows[1]);
        const vector3 nn = widen(frame.rows[2]);

        // Detail in the frame, then scaled and added to the base normal.
        const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                        (b.z * d.y + nn.z * d.z) + t.z * d.x};
        const vector3 v{r.x * l + nn.x, r.y * l + nn.y, r.z * l + nn.z};
        const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);

        out[0] = encode_component(v.x * s);
        out[1] = encode_component(v.y * s);
        out[2] = encode_component(v.z * s);
    }
}
