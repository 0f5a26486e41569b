/*
 * Blends a detail normal map onto a base map in place, one pixel after another. Each pixel is
 * decoded to floats, the detail is turned into a frame built from the base normal, and the scaled
 * sum is normalised and encoded back to bytes. The sums run in double precision, while the decoded
 * values and the frame start in single.
 */
#include "tests/reference/straightforward_blend.h"

#include <cmath>
#include <cstddef>

#include "core/normal_blend.h"

namespace quillfen {

namespace {

struct vector3 {
    double x;
    double y;
    double z;
};

// Single-precision machine epsilon, added under every square root.
constexpr double length_epsilon = 0x1p-23;

vector3 widen(const float (&row)[3]) { return {row[0], row[1], row[2]}; }

vector3 decode_pixel(const uint8_t* pixel) {
    return {decode_normal_component(pixel[0]), decode_normal_component(pixel[1]),
            decode_normal_component(pixel[2])};
}

// Maps [-1, 1] to a byte: -1 gives 0, 0 gives 127.5 and so 127, 1 gives 255. The mask wraps an
// out-of-range integer instead of clamping it.
uint8_t encode_component(double unit) {
    // Truncation, not rounding; the low 8 bits of the integer are the byte.
    const double scaled = (unit * 0.5 + 0.5) * 255.0;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }

}  // namespace

void blend_normals_straightforward(image_data& base, const uint8_t* detail_pixels, float level,
                                   int32_t detail_channels) {
    if (base.pixels == nullptr || detail_pixels == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const double l = level;
    uint8_t* out = base.pixels;
    const uint8_t* detail = detail_pixels;
    for (size_t i = 0; i < pixel_count; ++i, out += base.channels, detail += detail_channels) {
        // The base pixel is also the output, so all three samples are decoded before any is
        // overwritten.
        const normal_vector n{decode_normal_component(out[0]), decode_normal_component(out[1]),
                              decode_normal_component(out[2])};
        const tangent_frame frame = frame_from_normal(n);
        const vector3 t = widen(frame.rows[0]);
        const vector3 b = widen(frame.rows[1]);
        const vector3 nn = widen(frame.rows[2]);
        const vector3 d = decode_pixel(detail);

        // Detail in the frame, then scaled and added to the base normal.
        const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                        (b.z * d.y + nn.z * d.z) + t.z * d.x};
        // The level scales only the detail; at 0 the sum is the frame's third row alone.
        const vector3 v{r.x * l + nn.x, r.y * l + nn.y, r.z * l + nn.z};
        // The epsilon turns a zero sum into a factor of about 2896 instead of a division by zero.
        // The order of the additions affects rounding, so changing it can change output bytes.
        const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);

        out[0] = encode_component(v.x * s);
        out[1] = encode_component(v.y * s);
        out[2] = encode_component(v.z * s);
    }
}

}  // namespace quillfen
