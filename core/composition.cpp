#include "core/composition.h"

#include "core/normal_blend.h"

namespace {

bool is_blendable(const image_data& image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4);
}

}  // namespace

float level_from_position(int position) { return static_cast<float>(position * 0.00390625); }

composition compose(const image_data& background, const image_data& foreground, int position) {
    return compose_at_level(background, foreground, level_from_position(position));
}

composition compose_at_level(const image_data& background, const image_data& foreground,
                             float level) {
    if (!is_blendable(background) || !is_blendable(foreground)) return {};

    composition result;
    // Resampling to the same size is deliberate: it softens the background
    // slightly, and the composite is defined on that softened copy.
    result.composite = resample_into(background, background.width, background.height);
    if (!has_image(result.composite)) return {};

    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    image_data resized_detail;
    if (!same_size) {
        resized_detail = resample_into(foreground, background.width, background.height);
        if (!has_image(resized_detail)) {
            release_composition(result);
            return {};
        }
    }
    const uint8_t* detail = same_size ? foreground.pixels : resized_detail.pixels;

    blend_normals(result.composite, detail, level, foreground.channels);
    release_image(resized_detail);

    result.preview = make_preview(result.composite);
    if (!has_image(result.preview)) release_composition(result);
    return result;
}

void release_composition(composition& result) {
    release_image(result.composite);
    release_image(result.preview);
}
