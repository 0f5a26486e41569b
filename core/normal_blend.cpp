#include "core/normal_blend.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUILLFEN_HAVE_SSE2 1
#else
#define QUILLFEN_HAVE_SSE2 0
#endif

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

namespace {

// One pixel, straight from the definition.
inline void blend_pixel(uint8_t* out, const uint8_t* detail, const float (&decoded)[256],
                        double l) {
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

#if QUILLFEN_HAVE_SSE2
// Two pixels at once, one in each lane of SSE2 doubles. Every operation is the
// scalar one applied per lane (IEEE multiply, add, divide and square root, the
// same roundings to single precision and the same truncation), in the same
// order, so each lane gives exactly the bytes of blend_pixel.
struct lanes3 {
    __m128d x;
    __m128d y;
    __m128d z;
};

inline __m128d through_single(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

inline lanes3 gather(const uint8_t* first, const uint8_t* second, const float (&decoded)[256]) {
    return {_mm_set_pd(decoded[second[0]], decoded[first[0]]),
            _mm_set_pd(decoded[second[1]], decoded[first[1]]),
            _mm_set_pd(decoded[second[2]], decoded[first[2]])};
}

inline __m128d inverse_length(__m128d a, __m128d b, __m128d c, __m128d epsilon) {
    // 1 / sqrt((a*a + b*b) + c*c + epsilon)
    const __m128d sum =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)), _mm_mul_pd(c, c));
    return _mm_div_pd(_mm_set1_pd(1.0), _mm_sqrt_pd(_mm_add_pd(sum, epsilon)));
}

inline void store_pair(uint8_t* first, uint8_t* second, int k, __m128d unit) {
    const __m128d scaled = _mm_mul_pd(
        _mm_add_pd(_mm_mul_pd(unit, _mm_set1_pd(0.5)), _mm_set1_pd(0.5)), _mm_set1_pd(255.0));
    const __m128i whole = _mm_cvttpd_epi32(scaled);
    first[k] = static_cast<uint8_t>(_mm_cvtsi128_si32(whole) & 0xFF);
    second[k] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(whole, 4)) & 0xFF);
}

inline void blend_pixel_pair(uint8_t* out0, uint8_t* out1, const uint8_t* detail0,
                             const uint8_t* detail1, const float (&decoded)[256], __m128d l) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d epsilon = _mm_set1_pd(length_epsilon);
    const lanes3 n = gather(out0, out1, decoded);
    const lanes3 d = gather(detail0, detail1, decoded);

    // Tangent: up x n, term by term as in build_frame.
    const lanes3 t{_mm_sub_pd(_mm_mul_pd(one, n.z), _mm_mul_pd(zero, n.y)),
                   _mm_sub_pd(_mm_mul_pd(zero, n.x), _mm_mul_pd(zero, n.z)),
                   _mm_sub_pd(_mm_mul_pd(zero, n.y), _mm_mul_pd(one, n.x))};
    const __m128d g = inverse_length(t.z, t.y, t.x, epsilon);
    const lanes3 tangent{_mm_mul_pd(t.x, g), _mm_mul_pd(t.y, g), _mm_mul_pd(t.z, g)};

    // Bitangent: n x T from the unrounded tangent.
    const lanes3 b{_mm_sub_pd(_mm_mul_pd(tangent.z, n.y), _mm_mul_pd(tangent.y, n.z)),
                   _mm_sub_pd(_mm_mul_pd(tangent.x, n.z), _mm_mul_pd(n.x, tangent.z)),
                   _mm_sub_pd(_mm_mul_pd(n.x, tangent.y), _mm_mul_pd(tangent.x, n.y))};
    const __m128d h = inverse_length(b.y, b.z, b.x, epsilon);

    // The frame as stored: tangent and bitangent rounded to single precision.
    const lanes3 ts{through_single(tangent.x), through_single(tangent.y),
                    through_single(tangent.z)};
    const lanes3 bs{through_single(_mm_mul_pd(b.x, h)), through_single(_mm_mul_pd(b.y, h)),
                    through_single(_mm_mul_pd(b.z, h))};

    auto rotate = [&](__m128d bi, __m128d ni, __m128d ti) {
        const __m128d r =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(bi, d.y), _mm_mul_pd(ni, d.z)), _mm_mul_pd(ti, d.x));
        return _mm_add_pd(_mm_mul_pd(r, l), ni);
    };
    const lanes3 v{rotate(bs.x, n.x, ts.x), rotate(bs.y, n.y, ts.y), rotate(bs.z, n.z, ts.z)};
    const __m128d s = inverse_length(v.z, v.y, v.x, epsilon);

    store_pair(out0, out1, 0, _mm_mul_pd(v.x, s));
    store_pair(out0, out1, 1, _mm_mul_pd(v.y, s));
    store_pair(out0, out1, 2, _mm_mul_pd(v.z, s));
}
#endif

}  // namespace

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
    size_t i = 0;
#if QUILLFEN_HAVE_SSE2
    const __m128d lanes_level = _mm_set1_pd(l);
    for (; i + 1 < pixel_count; i += 2, out += 2 * base_step, detail += 2 * detail_step)
        blend_pixel_pair(out, out + base_step, detail, detail + detail_step, decoded, lanes_level);
#endif
    for (; i < pixel_count; ++i, out += base_step, detail += detail_step)
        blend_pixel(out, detail, decoded, l);
}
