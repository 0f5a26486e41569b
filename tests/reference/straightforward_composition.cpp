/*
 * Builds a full composition, the blended image and its smaller preview, from a background and a
 * foreground normal map. The background goes through the stb resizer at its own size, the
 * foreground is brought to that size, and the two are blended at the level given by the position.
 * The preview is resized from the finished composite and has its red and blue swapped. One entry
 * point works on bytes throughout; the other follows the background's depth and encodes the
 * composite at a requested depth. A failed step yields an empty composition.
 */
#include "tests/reference/straightforward_composition.h"

#include <cstring>
#include <utility>

#include "tests/reference/stb_resampler16_reference.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/reference/straightforward_blend.h"
#include "tests/reference/straightforward_blend16.h"

namespace quillfen {

namespace {

// The blend needs three samples for a normal; a fourth is carried as alpha.
bool is_blendable(const image_data& image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4);
}

}  // namespace

composition compose_straightforward(const image_data& background, const image_data& foreground,
                                    int position) {
    if (!is_blendable(background) || !is_blendable(foreground)) return {};
    composition result;
    // Resizing to the same size still runs the filter, so this is not a plain copy. It also gives
    // the blend its own image to overwrite, leaving the background untouched.
    result.composite = resample_with_stb(background, background.width, background.height);
    if (!has_image(result.composite)) return {};
    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    image_data fitted;
    if (!same_size) {
        fitted = resample_with_stb(foreground, background.width, background.height);
        if (!has_image(fitted)) {
            release_composition(result);
            return {};
        }
    }
    // With equal sizes the foreground is read directly and `fitted` stays empty. Resizing keeps
    // the channel count, so foreground.channels holds for either source.
    blend_normals_straightforward(result.composite, same_size ? foreground.pixels : fitted.pixels,
                                  level_from_position(position), foreground.channels);
    release_image(fitted);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    result.preview = resample_with_stb(result.composite, shown.width, shown.height);
    // Only the preview is swapped; the composite keeps its channel order.
    swap_red_blue(result.preview);
    // Without a preview the composite is dropped too, so the caller gets both or neither.
    if (!has_image(result.preview)) release_composition(result);
    return result;
}

namespace {

// `source` at `depth` bits, sample by sample.
image_data at_depth(const image_data& source, int32_t depth) {
    image_data result = allocate_image(source.width, source.height, source.channels, depth);
    if (!has_image(result)) return {};
    const size_t count = static_cast<size_t>(source.width) * source.height * source.channels;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t sample = source.depth == 16
                                    ? reinterpret_cast<const uint16_t*>(source.pixels)[i]
                                    : source.pixels[i];
        if (depth == 16)
            samples16(result)[i] =
                static_cast<uint16_t>(source.depth == 16 ? sample : sample * 257);
        else
            result.pixels[i] = static_cast<uint8_t>(source.depth == 16 ? sample >> 8 : sample);
    }
    return result;
}

// The stb resizer at the source's depth.
image_data resampled_with_stb(const image_data& source, int32_t width, int32_t height) {
    if (source.depth == 8) return resample_with_stb(source, width, height);
    const image16_data wide = resample16_with_stb(as_image16(source), width, height);
    if (wide.samples.empty()) return {};
    image_data result = allocate_image(width, height, source.channels, 16);
    if (!has_image(result)) return {};
    std::memcpy(result.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return result;
}

}  // namespace

composition compose_straightforward_at_depth(const image_data& background,
                                             const image_data& foreground, int position,
                                             int output_depth) {
    if (!is_blendable(background) || !is_blendable(foreground)) return {};
    if (output_depth != 8 && output_depth != 16) return {};
    // The background's depth decides the precision of the inputs: a 16-bit foreground over an
    // 8-bit background loses its low byte even when the output is 16 bits.
    const int32_t working = background.depth;
    // Conversion comes before resizing, so the filter runs at the working depth and the blend can
    // read the detail at its base's depth.
    const image_data detail = at_depth(foreground, working);
    if (!has_image(detail)) return {};
    const image_data softened = resampled_with_stb(background, background.width, background.height);
    if (!has_image(softened)) return {};
    const image_data fitted = detail.width == background.width && detail.height == background.height
                                  ? at_depth(detail, working)
                                  : resampled_with_stb(detail, background.width, background.height);
    if (!has_image(fitted)) return {};
    composition result;
    result.composite =
        allocate_image(background.width, background.height, background.channels, output_depth);
    if (!has_image(result.composite)) return {};
    // The blend reads `softened` and writes a separate composite, since the two may differ in
    // depth.
    blend_normals_at_depths_straightforward(softened, fitted.pixels, fitted.channels,
                                            level_from_position(position), result.composite);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    image_data preview = resampled_with_stb(result.composite, shown.width, shown.height);
    if (!has_image(preview)) return {};
    // The preview is always 8 bits. A 16-bit one is reduced only after resizing, rounding to
    // nearest where at_depth truncates: 255 becomes 1 here but would be 0 there.
    if (preview.depth == 16) {
        image_data bytes = allocate_image(preview.width, preview.height, preview.channels);
        if (!has_image(bytes)) return {};
        const size_t count = static_cast<size_t>(preview.width) * preview.height * preview.channels;
        for (size_t i = 0; i < count; ++i)
            bytes.pixels[i] =
                static_cast<uint8_t>((uint32_t{samples16(preview)[i]} * 255 + 32767) / 65535);
        preview = std::move(bytes);
    }
    swap_red_blue(preview);
    result.preview = std::move(preview);
    return result;
}

}  // namespace quillfen
