#include "tests/reference/straightforward_methods.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/normal_blend.h"
#include "tests/reference/stb_resampler_reference.h"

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

uint8_t encode_component(double unit) {
    const double scaled = (unit * 0.5 + 0.5) * 255.0;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }

vector3 method_vector(const uint8_t* base, const uint8_t* detail, blend_method method, double lp) {
    const vector3 n = decode_pixel(base);
    const vector3 d = decode_pixel(detail);
    if (method == blend_method::tangent_frame) {
        const tangent_frame frame = frame_from_normal(
            {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)});
        const vector3 t = widen(frame.rows[0]);
        const vector3 b = widen(frame.rows[1]);
        const vector3 nn = widen(frame.rows[2]);
        const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                        (b.z * d.y + nn.z * d.z) + t.z * d.x};
        return {r.x * lp + nn.x, r.y * lp + nn.y, r.z * lp + nn.z};
    }
    // The detail moved from flat toward itself.
    const vector3 dl{d.x * lp, d.y * lp, 1 + (d.z - 1) * lp};
    switch (method) {
        case blend_method::reoriented: {
            const vector3 t{n.x, n.y, n.z + 1};
            const vector3 u{-dl.x, -dl.y, dl.z};
            const double k = ((t.x * u.x + t.y * u.y) + t.z * u.z) / std::max(t.z, length_epsilon);
            return {t.x * k - u.x, t.y * k - u.y, t.z * k - u.z};
        }
        case blend_method::whiteout:
            return {n.x + dl.x, n.y + dl.y, n.z * dl.z};
        case blend_method::udn:
            return {n.x + dl.x, n.y + dl.y, n.z};
        case blend_method::partial_derivative:
            return {n.x * dl.z + dl.x * n.z, n.y * dl.z + dl.y * n.z, n.z * dl.z};
        case blend_method::tangent_frame:
            break;
    }
    return {};
}

}  // namespace

void blend_pixel_straightforward(const uint8_t* base, const uint8_t* detail, blend_method method,
                                 float level, int mask_sample, uint8_t* out) {
    const double lp = static_cast<double>(level) * (mask_sample / 255.0);
    const vector3 v = method_vector(base, detail, method, lp);
    const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);
    out[0] = encode_component(v.x * s);
    out[1] = encode_component(v.y * s);
    out[2] = encode_component(v.z * s);
}

void blend_by_method_straightforward(image_data& base, const uint8_t* detail_pixels,
                                     int32_t detail_channels, const uint8_t* mask,
                                     int32_t mask_channels, blend_method method, float level) {
    if (base.pixels == nullptr || detail_pixels == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (mask != nullptr && (mask_channels < 1 || mask_channels > 4)) return;
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    for (size_t i = 0; i < pixel_count; ++i) {
        uint8_t* pixel = base.pixels + i * base.channels;
        const uint8_t* detail = detail_pixels + i * detail_channels;
        const int m = mask == nullptr ? 255 : mask[i * mask_channels];
        // Without a mask the strength is the level itself (m / 255 = 1 exactly).
        uint8_t out[3];
        blend_pixel_straightforward(pixel, detail, method, level, m, out);
        std::memcpy(pixel, out, 3);
    }
}

image_data repeated_detail_straightforward(const image_data& foreground, int32_t width,
                                           int32_t height, const blend_options& options) {
    const int64_t n = options.detail_repeat;
    const int64_t tile_width = std::max<int64_t>(1, (width + n / 2) / n);
    const int64_t tile_height = std::max<int64_t>(
        1, (tile_width * foreground.height + foreground.width / 2) / foreground.width);
    image_data resized;
    const image_data* tile = &foreground;
    if (tile_width != foreground.width || tile_height != foreground.height) {
        resized = resample_with_stb(foreground, static_cast<int32_t>(tile_width),
                                    static_cast<int32_t>(tile_height), options.tile);
        if (!has_image(resized)) return {};
        tile = &resized;
    }
    image_data laid = allocate_image(width, height, foreground.channels);
    if (!has_image(laid)) return {};
    const int32_t c = foreground.channels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(
                laid.pixels + (static_cast<size_t>(y) * width + x) * c,
                tile->pixels +
                    (static_cast<size_t>(y % tile_height) * tile_width + x % tile_width) * c,
                static_cast<size_t>(c));
    return laid;
}

composition compose_with_options_straightforward(const image_data& background,
                                                 const image_data& foreground, float level,
                                                 const blend_options& options) {
    if (!has_image(background) || !has_normal_channels(background.channels) ||
        !has_image(foreground) || !has_normal_channels(foreground.channels))
        return {};
    const bool wrap = options.tile;
    composition result;
    result.composite = resample_with_stb(background, background.width, background.height, wrap);
    image_data fitted;
    const uint8_t* detail = foreground.pixels;
    if (options.detail_repeat > 0) {
        fitted = repeated_detail_straightforward(foreground, background.width, background.height,
                                                 options);
        detail = fitted.pixels;
    } else if (foreground.width != background.width || foreground.height != background.height) {
        fitted = resample_with_stb(foreground, background.width, background.height, wrap);
        detail = fitted.pixels;
    }
    image_data fitted_mask;
    const uint8_t* mask = nullptr;
    if (options.mask.pixels != nullptr) {
        mask = options.mask.pixels;
        if (options.mask.width != background.width || options.mask.height != background.height) {
            image_data copy =
                allocate_image(options.mask.width, options.mask.height, options.mask.channels);
            std::memcpy(copy.pixels, options.mask.pixels,
                        image_byte_count(copy.width, copy.height, copy.channels));
            fitted_mask = resample_with_stb(copy, background.width, background.height, wrap);
            mask = fitted_mask.pixels;
        }
    }
    if (!has_image(result.composite) || detail == nullptr ||
        (options.mask.pixels != nullptr && mask == nullptr))
        return {};
    blend_by_method_straightforward(result.composite, detail, foreground.channels, mask,
                                    options.mask.channels, options.method, level);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    result.preview = resample_with_stb(result.composite, shown.width, shown.height);
    swap_red_blue(result.preview);
    if (!has_image(result.preview)) release_composition(result);
    return result;
}

}  // namespace quillfen
