#include "tests/reference/straightforward_composition.h"

#include "tests/reference/stb_resampler_reference.h"
#include "tests/reference/straightforward_blend.h"

namespace quillfen {

namespace {

bool is_blendable(const image_data& image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4);
}

}  // namespace

composition compose_straightforward(const image_data& background, const image_data& foreground,
                                    int position) {
    if (!is_blendable(background) || !is_blendable(foreground)) return {};
    composition result;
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
    blend_normals_straightforward(result.composite, same_size ? foreground.pixels : fitted.pixels,
                                  level_from_position(position), foreground.channels);
    release_image(fitted);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    result.preview = resample_with_stb(result.composite, shown.width, shown.height);
    swap_red_blue(result.preview);
    if (!has_image(result.preview)) release_composition(result);
    return result;
}

}  // namespace quillfen
