#include "core/composition.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/normal_blend.h"

namespace quillfen {

namespace {

bool is_blendable(image_view image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4);
}

bool same_geometry(const image_data& image, int32_t width, int32_t height, int32_t channels) {
    return has_image(image) && image.width == width && image.height == height &&
           image.channels == channels;
}

// The preview of `composite` into `preview` through a plan made for it.
void finish_preview(prepared_maps& kept, image_view composite, image_data& preview) {
    run_resampling(kept.preview_plan, composite, preview);
    swap_red_blue(preview);
}

}  // namespace

float level_from_position(int position) { return static_cast<float>(position * 0.00390625); }

namespace {

// `image` resampled from `source` to width x height, written over the block
// `image` already has when its sizes fit (no fresh pages to fault in), else
// into a new one. Empty on failure.
void resample_over(image_view source, int32_t width, int32_t height, int workers,
                   image_data& image) {
    if (!same_geometry(image, width, height, source.channels)) {
        release_image(image);
        image = make_resampled(source, width, height, workers);
        return;
    }
    if (!resample_onto(source, image, workers)) release_image(image);
}

}  // namespace

bool prepare_maps(image_view background, image_view foreground, bool keep_rotation, int workers,
                  prepared_maps& kept) {
    if (!is_blendable(background) || !is_blendable(foreground)) {
        release_prepared_maps(kept);
        return false;
    }
    // Blocks kept for earlier maps of the same sizes are written over.
    const size_t pixels = image_byte_count(background.width, background.height, 1);
    const bool rotation_fits = kept.rotated_detail != nullptr && kept.rotated_pixels == pixels;
    if (!keep_rotation || !rotation_fits) {
        kept.rotated_detail.reset();
        kept.rotated_pixels = 0;
    }

    // Resampling to the same size is deliberate: it softens the background
    // slightly, and the composite is defined on that softened copy.
    resample_over(background, background.width, background.height, workers,
                  kept.softened_background);
    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    if (same_size)
        release_image(kept.fitted_foreground);
    else
        resample_over(foreground, background.width, background.height, workers,
                      kept.fitted_foreground);
    kept.detail_pixels = same_size ? foreground.pixels : kept.fitted_foreground.pixels;
    kept.detail_channels = foreground.channels;
    const preview_extent shown = fitted_preview_extent(background.width, background.height);
    if (!has_image(kept.softened_background) || kept.detail_pixels == nullptr ||
        !plan_resampling(background.width, background.height, background.channels, shown.width,
                         shown.height, workers, kept.preview_plan)) {
        release_prepared_maps(kept);
        return false;
    }

    if (keep_rotation && kept.rotated_detail == nullptr &&
        pixels <= std::numeric_limits<size_t>::max() / (3 * sizeof(double))) {
        // From malloc, so that a block that cannot be had is a null, not an exception.
        kept.rotated_detail.reset(static_cast<double*>(std::malloc(pixels * 3 * sizeof(double))));
        if (kept.rotated_detail != nullptr) kept.rotated_pixels = pixels;
    }
    // Without it every position blends in full: slower, the same bytes.
    kept.rotation_done = false;
    return true;
}

bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result) {
    const image_data& base = kept.softened_background;
    if (!has_image(base) || kept.detail_pixels == nullptr) return false;

    // Every block is in hand before anything is written, so a failure leaves
    // `result` as it was. Blocks of the right sizes are written over.
    image_data new_composite;
    image_data new_preview;
    if (!same_geometry(result.composite, base.width, base.height, base.channels)) {
        new_composite = allocate_image(base.width, base.height, base.channels);
        if (!has_image(new_composite)) return false;
    }
    const preview_extent shown = fitted_preview_extent(base.width, base.height);
    if (!same_geometry(result.preview, shown.width, shown.height, base.channels)) {
        new_preview = allocate_image(shown.width, shown.height, base.channels);
        if (!has_image(new_preview)) return false;
    }
    if (has_image(new_composite)) result.composite = std::move(new_composite);
    if (has_image(new_preview)) result.preview = std::move(new_preview);
    image_data& composite = result.composite;

    double* rotated = kept.rotated_detail.get();
    if (rotated != nullptr && kept.rotation_done) {
        blend_rotated(base, rotated, level, composite, workers);
    } else if (rotated != nullptr) {
        // The first composite of these maps: the rotation is stored on the way.
        rotate_and_blend(base, kept.detail_pixels, kept.detail_channels, level, rotated, composite,
                         workers);
        kept.rotation_done = true;
    } else {
        std::memcpy(composite.pixels, base.pixels,
                    image_byte_count(base.width, base.height, base.channels));
        blend_normals(composite, kept.detail_pixels, level, kept.detail_channels, workers);
    }
    finish_preview(kept, composite, result.preview);
    return true;
}

void release_prepared_maps(prepared_maps& kept) { kept = prepared_maps{}; }

composition compose(image_view background, image_view foreground, int position, int workers) {
    return compose_at_level(background, foreground, level_from_position(position), workers);
}

composition compose_at_level(image_view background, image_view foreground, float level,
                             int workers) {
    prepared_maps kept;
    if (!prepare_maps(background, foreground, false, workers, kept)) return {};
    // Once only: the softened copy becomes the composite, blended in place.
    composition result;
    result.composite = std::move(kept.softened_background);
    blend_normals(result.composite, kept.detail_pixels, level, kept.detail_channels, workers);
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    result.preview = allocate_image(shown.width, shown.height, result.composite.channels);
    if (has_image(result.preview))
        finish_preview(kept, result.composite, result.preview);
    else
        release_composition(result);
    return result;
}

void release_composition(composition& result) {
    release_image(result.composite);
    release_image(result.preview);
}

}  // namespace quillfen
