/*
 * Blends detail normals into background normals one pixel at a time and builds compositions from
 * that. Samples are decoded to double vectors, combined by the chosen method at a strength of
 * level times mask, made unit length and encoded by truncation. There are two routes: a byte route
 * that blends in place over the resized background, and a route for 8 or 16 bits that reads one
 * image and writes another. Both share the same vector arithmetic, so a change there moves both.
 * Each composition brings detail and mask to the background's size, blends, then derives the
 * preview from the composite.
 */
#include "tests/reference/straightforward_methods.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/normal_blend.h"
#include "tests/reference/stb_resampler16_reference.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/reference/straightforward_blend16.h"

namespace quillfen {

namespace {

// Doubles throughout; only the input and the rows of the tangent frame pass through single
// precision.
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

// Truncates instead of rounding: 0 gives 127.5 and so 127, 1 gives 255, -1 gives 0. The mask keeps
// the low byte, so a value outside -1..1 would wrap, not clamp; callers pass components already
// divided by the vector's length.
uint8_t encode_component(double unit) {
    const double scaled = (unit * 0.5 + 0.5) * 255.0;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}

bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }

vector3 method_vector_of(const vector3& n, const vector3& d, blend_method method, double lp);

// Byte front end of method_vector_of: both pixels are decoded from their first three samples, so a
// fourth sample has no part in the result.
vector3 method_vector(const uint8_t* base, const uint8_t* detail, blend_method method, double lp) {
    return method_vector_of(decode_pixel(base), decode_pixel(detail), method, lp);
}

// Returns the blended vector before it is made unit length; both one-pixel functions normalize it
// themselves. `lp` is the strength after the mask. The order and grouping of the additions are
// part of the result, since regrouping doubles can change the last bit and, after truncation, an
// output sample.
vector3 method_vector_of(const vector3& n, const vector3& d, blend_method method, double lp) {
    if (method == blend_method::tangent_frame) {
        // The base normal is narrowed to float before the frame is built, and the rows are widened
        // again for the arithmetic below. Keeping doubles here would change the rounding.
        const tangent_frame frame = frame_from_normal(
            {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)});
        const vector3 t = widen(frame.rows[0]);
        const vector3 b = widen(frame.rows[1]);
        const vector3 nn = widen(frame.rows[2]);
        // The detail expressed in the base's frame: t times d.x plus b times d.y plus nn times
        // d.z, with the first row's term added last.
        const vector3 r{(b.x * d.y + nn.x * d.z) + t.x * d.x, (b.y * d.y + nn.y * d.z) + t.y * d.x,
                        (b.z * d.y + nn.z * d.z) + t.z * d.x};
        // Here the strength scales the turned detail, and the frame's third row is added whole. At
        // lp = 0 only that row remains, so this branch needs no detail faded toward flat.
        return {r.x * lp + nn.x, r.y * lp + nn.y, r.z * lp + nn.z};
    }
    // The detail moved from flat toward itself.
    const vector3 dl{d.x * lp, d.y * lp, 1 + (d.z - 1) * lp};
    // The remaining methods use the faded detail. At lp = 0 it is (0, 0, 1); a detail of (0.6, 0,
    // 0.8) at lp = 0.5 becomes (0.3, 0, 0.9), which is not unit length and need not be, as the
    // result is normalized later.
    switch (method) {
        case blend_method::reoriented: {
            const vector3 t{n.x, n.y, n.z + 1};
            const vector3 u{-dl.x, -dl.y, dl.z};
            // The floor on t.z keeps the division finite when the base points straight down, where
            // n.z + 1 is 0. With a flat detail u is (0, 0, 1), k is 1 and the next line gives back
            // n.
            const double k = ((t.x * u.x + t.y * u.y) + t.z * u.z) / std::max(t.z, length_epsilon);
            return {t.x * k - u.x, t.y * k - u.y, t.z * k - u.z};
        }
        case blend_method::whiteout:
            // x and y add while z multiplies, so a flat detail, whose z is 1, leaves the base as
            // it was.
            return {n.x + dl.x, n.y + dl.y, n.z * dl.z};
        case blend_method::udn:
            // The detail's z is ignored: only the base's z counts, and the detail tilts the result
            // through x and y alone.
            return {n.x + dl.x, n.y + dl.y, n.z};
        case blend_method::partial_derivative:
            // Adds the slopes x / z and y / z of both normals, with everything multiplied by n.z *
            // dl.z. That avoids dividing by a z of 0, and the later normalization removes the
            // positive scale.
            return {n.x * dl.z + dl.x * n.z, n.y * dl.z + dl.y * n.z, n.z * dl.z};
        case blend_method::tangent_frame:
            // tangent_frame has already returned above. A value outside the listed methods also
            // ends at the zero vector, which encodes as 127 in all three samples.
            break;
    }
    return {};
}

}  // namespace

void blend_pixel_straightforward(const uint8_t* base, const uint8_t* detail, blend_method method,
                                 float level, int mask_sample, uint8_t* out) {
    // The mask fraction is formed first and then scales the level: level 0.5 with mask 51 gives
    // 0.5 * 0.2 = 0.1.
    const double lp = static_cast<double>(level) * (mask_sample / 255.0);
    const vector3 v = method_vector(base, detail, method, lp);
    // The epsilon keeps a zero vector from dividing by zero. It also shortens unit vectors
    // slightly: (0, 0, 1) comes out just under 1 in z, and truncation turns that into 254, not
    // 255.
    const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);
    out[0] = encode_component(v.x * s);
    out[1] = encode_component(v.y * s);
    out[2] = encode_component(v.z * s);
}

// Blends in place, so `base` must already hold the resized background. Detail and mask carry no
// sizes of their own here: each must cover base.width * base.height pixels.
void blend_by_method_straightforward(image_data& base, const uint8_t* detail_pixels,
                                     int32_t detail_channels, const uint8_t* mask,
                                     int32_t mask_channels, blend_method method, float level) {
    if (base.pixels == nullptr || detail_pixels == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (mask != nullptr && (mask_channels < 1 || mask_channels > 4)) return;
    // With one channel the byte count equals the pixel count.
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    for (size_t i = 0; i < pixel_count; ++i) {
        uint8_t* pixel = base.pixels + i * base.channels;
        const uint8_t* detail = detail_pixels + i * detail_channels;
        const int m = mask == nullptr ? 255 : mask[i * mask_channels];
        // Without a mask the strength is the level itself (m / 255 = 1 exactly).
        uint8_t out[3];
        blend_pixel_straightforward(pixel, detail, method, level, m, out);
        // Copies only three samples, which leaves the alpha of a four-channel base untouched.
        std::memcpy(pixel, out, 3);
    }
}

// Divides by detail_repeat and by the foreground's width, so both must be above zero; the
// composition checks them before calling.
image_data repeated_detail_straightforward(const image_data& foreground, int32_t width,
                                           int32_t height, const blend_options& options) {
    const int64_t n = options.detail_repeat;
    // Rounds to the nearest whole pixel, at least 1, and the height follows the foreground's
    // proportions. For a width of 1000, 3 repeats and a 512 x 256 foreground, the tile is 1001 / 3
    // = 333 wide and (333 * 256 + 256) / 512 = 167 high.
    const int64_t tile_width = std::max<int64_t>(1, (width + n / 2) / n);
    const int64_t tile_height = std::max<int64_t>(
        1, (tile_width * foreground.height + foreground.width / 2) / foreground.width);
    image_data resized;
    // Points at the foreground itself when no resize is needed, otherwise at `resized`, which has
    // to stay alive until the copy below is done.
    const image_data* tile = &foreground;
    if (tile_width != foreground.width || tile_height != foreground.height) {
        resized = resample_with_stb(foreground, static_cast<int32_t>(tile_width),
                                    static_cast<int32_t>(tile_height), options.tile);
        if (!has_image(resized)) return {};
        tile = &resized;
    }
    // Tiles start at the top left and are cut at the right and bottom edges. Rounding can leave a
    // remainder: three tiles of 333 cover 999 of 1000 columns, and column 999 starts again at tile
    // column 0.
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
    // The background goes through the resizer even though its size stays the same, whereas a
    // foreground or mask that already fits is used as it is. This image also supplies the
    // composite's alpha.
    result.composite = resample_with_stb(background, background.width, background.height, wrap);
    image_data fitted;
    const uint8_t* detail = foreground.pixels;
    // A repeat takes precedence over stretching the foreground to the background's size.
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
    // Must come before the blend, which would return silently on a null detail and would take a
    // null mask to mean full strength.
    if (!has_image(result.composite) || detail == nullptr ||
        (options.mask.pixels != nullptr && mask == nullptr))
        return {};
    blend_by_method_straightforward(result.composite, detail, foreground.channels, mask,
                                    options.mask.channels, options.method, level);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    // Taken after the blend, so the preview shows the finished composite. Red and blue are
    // exchanged in the preview only.
    result.preview = resample_with_stb(result.composite, shown.width, shown.height);
    swap_red_blue(result.preview);
    // Without a preview the composite is released too, so the caller does not get half a
    // composition.
    if (!has_image(result.preview)) release_composition(result);
    return result;
}

namespace {

double decoded_at_depth(uint32_t sample, int32_t depth) {
    return depth == 16 ? decode_normal_component16(static_cast<uint16_t>(sample))
                       : decode_normal_component(static_cast<uint8_t>(sample));
}

// `index` counts samples, not bytes: at 16 bits, sample 3 lies in bytes 6 and 7.
uint32_t sample_at(image_view image, size_t index) {
    return image.depth == 16 ? reinterpret_cast<const uint16_t*>(image.pixels)[index]
                             : image.pixels[index];
}

// The casts keep only the low bits, so the value must already be in the range of the image's
// depth.
void set_sample(image_data& image, size_t index, uint32_t value) {
    if (image.depth == 16)
        samples16(image)[index] = static_cast<uint16_t>(value);
    else
        image.pixels[index] = static_cast<uint8_t>(value);
}

// Narrowing rounds to nearest, unlike at_depth, which takes the high byte: 255 of 65535 becomes
// (65025 + 32767) / 65535 = 1 here and 0 there. The largest product plus 32767 still fits in 32
// bits.
uint32_t alpha_at_depth(uint32_t a, int32_t from, int32_t to) {
    if (from == to) return a;
    return to == 16 ? a * 257 : (a * 255 + 32767) / 65535;
}

// `source` at `depth` bits, sample by sample: 16 to 8 by the high byte, 8 to 16 by x 257.
image_data at_depth(image_view source, int32_t depth) {
    // With equal depths the loop is a plain copy, and the composition below uses it that way to
    // get an image of its own.
    image_data result = allocate_image(source.width, source.height, source.channels, depth);
    if (!has_image(result)) return {};
    // Called without a depth, this gives the number of samples, which is what sample_at and
    // set_sample index by.
    const size_t count = image_byte_count(source.width, source.height, source.channels);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t sample = sample_at(source, i);
        uint32_t value = sample;
        if (source.depth == 16 && depth == 8) value = sample >> 8;
        if (source.depth == 8 && depth == 16) value = sample * 257;
        set_sample(result, i, value);
    }
    return result;
}

// The stb resizer at the source's own depth, wrapping or clamping.
image_data resampled_at_depth(const image_data& source, int32_t width, int32_t height, bool wrap) {
    if (source.depth == 8) return resample_with_stb(source, width, height, wrap);
    const image16_data wide = resample16_with_stb(as_image16(source), width, height, wrap);
    // An empty sample list is how the 16-bit resizer's failure is noticed.
    if (wide.samples.empty()) return {};
    image_data result = allocate_image(width, height, source.channels, 16);
    if (!has_image(result)) return {};
    std::memcpy(result.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return result;
}

}  // namespace

// With every depth at 8 this runs the same arithmetic as blend_pixel_straightforward. The map,
// mask and output depths are independent: the first picks the decode, the second the divisor, the
// third the encode.
void blend_pixel_at_depths_straightforward(const uint32_t* base, const uint32_t* detail,
                                           int32_t map_depth, blend_method method, float level,
                                           uint32_t mask_sample, int32_t mask_depth,
                                           int32_t output_depth, uint32_t* out) {
    const double largest = mask_depth == 16 ? 65535.0 : 255.0;
    const double lp = static_cast<double>(level) * (mask_sample / largest);
    const vector3 n{decoded_at_depth(base[0], map_depth), decoded_at_depth(base[1], map_depth),
                    decoded_at_depth(base[2], map_depth)};
    const vector3 d{decoded_at_depth(detail[0], map_depth), decoded_at_depth(detail[1], map_depth),
                    decoded_at_depth(detail[2], map_depth)};
    const vector3 v = method_vector_of(n, d, method, lp);
    const double s = 1.0 / std::sqrt((v.z * v.z + v.y * v.y) + v.x * v.x + length_epsilon);
    const double unit[3] = {v.x * s, v.y * s, v.z * s};
    for (int c = 0; c < 3; ++c)
        out[c] =
            output_depth == 16 ? encode_normal_component16(unit[c]) : encode_component(unit[c]);
}

// Reads `base` and writes `composite`, which may differ in depth, so nothing is blended in place.
void blend_by_method_at_depths_straightforward(image_view base, const uint8_t* detail,
                                               int32_t detail_channels, image_view mask,
                                               blend_method method, float level,
                                               image_data& composite) {
    if (base.pixels == nullptr || detail == nullptr || composite.pixels == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (composite.width != base.width || composite.height != base.height ||
        composite.channels != base.channels)
        return;
    if (mask.pixels != nullptr && (mask.width != base.width || mask.height != base.height ||
                                   mask.channels < 1 || mask.channels > 4))
        return;
    // Gives the bare detail pointer the base's size and depth so sample_at can read it; the caller
    // must have brought the detail to both.
    const image_view details{base.width, base.height, detail_channels, detail, base.depth};
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    for (size_t i = 0; i < pixel_count; ++i) {
        uint32_t n[3];
        uint32_t d[3];
        for (size_t c = 0; c < 3; ++c) {
            n[c] = sample_at(base, i * base.channels + c);
            d[c] = sample_at(details, i * detail_channels + c);
        }
        // No mask means 255 at 8 bits, a factor of exactly 1, whatever depth the maps have.
        const int32_t mask_depth = mask.pixels == nullptr ? 8 : mask.depth;
        const uint32_t m = mask.pixels == nullptr ? 255 : sample_at(mask, i * mask.channels);
        uint32_t out[3];
        blend_pixel_at_depths_straightforward(n, d, base.depth, method, level, m, mask_depth,
                                              composite.depth, out);
        for (size_t c = 0; c < 3; ++c) set_sample(composite, i * base.channels + c, out[c]);
        // The composite does not start as a copy of the base, so alpha has to be carried over
        // here.
        if (base.channels == 4)
            set_sample(composite, i * 4 + 3,
                       alpha_at_depth(sample_at(base, i * 4 + 3), base.depth, composite.depth));
    }
}

composition compose_with_options_at_depths_straightforward(const image_data& background,
                                                           const image_data& foreground,
                                                           float level,
                                                           const blend_options& options,
                                                           int output_depth) {
    if (!has_image(background) || !has_normal_channels(background.channels) ||
        !has_image(foreground) || !has_normal_channels(foreground.channels))
        return {};
    if (output_depth != 8 && output_depth != 16) return {};
    const bool wrap = options.tile;
    // Detail and background are resampled and decoded at this depth; output_depth matters only
    // from the composite's encoding onward.
    const int32_t working = background.depth;
    const image_data converted = at_depth(foreground, working);
    const image_data softened =
        resampled_at_depth(background, background.width, background.height, wrap);
    if (!has_image(converted) || !has_image(softened)) return {};

    image_data fitted;
    if (options.detail_repeat > 0) {
        const int64_t n = options.detail_repeat;
        // The same rounding as in repeated_detail_straightforward; the two must stay alike for
        // both routes to lay equal tiles.
        const int64_t tile_width = std::max<int64_t>(1, (background.width + n / 2) / n);
        const int64_t tile_height = std::max<int64_t>(
            1, (tile_width * converted.height + converted.width / 2) / converted.width);
        const image_data tile =
            tile_width == converted.width && tile_height == converted.height
                ? at_depth(converted, working)
                : resampled_at_depth(converted, static_cast<int32_t>(tile_width),
                                     static_cast<int32_t>(tile_height), wrap);
        if (!has_image(tile)) return {};
        fitted = allocate_image(background.width, background.height, converted.channels, working);
        if (!has_image(fitted)) return {};
        const size_t c = static_cast<size_t>(converted.channels);
        // Sample by sample, since a sample may be one or two bytes; the modulo restarts the tile
        // at each of its edges.
        for (int32_t y = 0; y < background.height; ++y)
            for (int32_t x = 0; x < background.width; ++x)
                for (size_t k = 0; k < c; ++k)
                    set_sample(fitted, (static_cast<size_t>(y) * background.width + x) * c + k,
                               sample_at(tile, (static_cast<size_t>(y % tile_height) * tile_width +
                                                x % tile_width) *
                                                       c +
                                                   k));
    } else if (converted.width != background.width || converted.height != background.height) {
        fitted = resampled_at_depth(converted, background.width, background.height, wrap);
    } else {
        fitted = at_depth(converted, working);
    }
    if (!has_image(fitted)) return {};

    image_data fitted_mask;
    if (options.mask.pixels != nullptr) {
        // A copy at the mask's own depth, resampled at it when the size differs.
        const image_data copy = at_depth(options.mask, options.mask.depth);
        fitted_mask =
            options.mask.width == background.width && options.mask.height == background.height
                ? at_depth(copy, copy.depth)
                : resampled_at_depth(copy, background.width, background.height, wrap);
        if (!has_image(fitted_mask)) return {};
    }

    composition result;
    result.composite =
        allocate_image(background.width, background.height, background.channels, output_depth);
    if (!has_image(result.composite)) return {};
    blend_by_method_at_depths_straightforward(softened, fitted.pixels, fitted.channels, fitted_mask,
                                              options.method, level, result.composite);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    // Edges are clamped here even when options.tile wraps the other resamplings.
    image_data preview = resampled_at_depth(result.composite, shown.width, shown.height, false);
    if (!has_image(preview)) return {};
    if (preview.depth == 16) {
        image_data bytes = allocate_image(preview.width, preview.height, preview.channels);
        if (!has_image(bytes)) return {};
        const size_t count = image_byte_count(preview.width, preview.height, preview.channels);
        // Rounds to nearest, so 65535 gives 255 and 32896 gives 128.
        for (size_t i = 0; i < count; ++i)
            bytes.pixels[i] = static_cast<uint8_t>((sample_at(preview, i) * 255 + 32767) / 65535);
        preview = std::move(bytes);
    }
    swap_red_blue(preview);
    result.preview = std::move(preview);
    return result;
}

}  // namespace quillfen
