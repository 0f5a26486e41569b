#include "core/composition.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/normal_blend.h"

namespace {

bool is_blendable(image_view image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4);
}

bool same_geometry(const image_data& image, int32_t width, int32_t height, int32_t channels) {
    return has_image(image) && image.width == width && image.height == height &&
           image.channels == channels;
}

// The preview of `composite` into `preview` through a plan made for it.
void finish_preview(prepared_maps& kept, const image_data& composite, image_data& preview) {
    run_resampling(kept.preview_plan, composite, preview);
    swap_red_blue(preview);
}

}  // namespace

float level_from_position(int position) { return static_cast<float>(position * 0.00390625); }

namespace {

// `image` resampled from `source` to width x height, written over the block
// `image` already has when its sizes fit (no fresh pages to fault in), else
// into a new one. Empty on failure.
void resample_over(image_view source, int32_t width, int32_t height, image_data& image) {
    const borrowed_image borrowed(source);
    if (!same_geometry(image, width, height, source.channels)) {
        release_image(image);
        image = resample_into(borrowed.record(), width, height);
        return;
    }
    if (!resample_exactly(borrowed.record(), image)) release_image(image);
}

}  // namespace

bool prepare_maps(image_view background, image_view foreground, bool keep_rotation,
                  prepared_maps& kept) {
    if (!is_blendable(background) || !is_blendable(foreground)) {
        release_prepared_maps(kept);
        return false;
    }
    // Blocks kept for earlier maps of the same sizes are written over.
    const size_t pixels = image_byte_count(background.width, background.height, 1);
    const bool rotation_fits = kept.rotated_detail != nullptr && kept.rotated_pixels == pixels;
    if (!keep_rotation || !rotation_fits) {
        std::free(kept.rotated_detail);
        kept.rotated_detail = nullptr;
        kept.rotated_pixels = 0;
    }

    // Resampling to the same size is deliberate: it softens the background
    // slightly, and the composite is defined on that softened copy.
    resample_over(background, background.width, background.height, kept.softened_background);
    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    if (same_size)
        release_image(kept.fitted_foreground);
    else
        resample_over(foreground, background.width, background.height, kept.fitted_foreground);
    kept.detail_pixels = same_size ? foreground.pixels : kept.fitted_foreground.pixels;
    kept.detail_channels = foreground.channels;
    if (!has_image(kept.softened_background) || kept.detail_pixels == nullptr ||
        !plan_resampling(background.width, background.height, background.channels, PREVIEW_SIZE,
                         PREVIEW_SIZE, kept.preview_plan)) {
        release_prepared_maps(kept);
        return false;
    }

    if (keep_rotation && kept.rotated_detail == nullptr &&
        pixels <= std::numeric_limits<size_t>::max() / (3 * sizeof(double))) {
        kept.rotated_detail = static_cast<double*>(std::malloc(pixels * 3 * sizeof(double)));
        if (kept.rotated_detail != nullptr) kept.rotated_pixels = pixels;
    }
    // Without it every position blends in full: slower, the same bytes.
    kept.rotation_done = false;
    return true;
}

bool compose_prepared(prepared_maps& kept, int position, composition& result) {
    return compose_prepared_at_level(kept, level_from_position(position), result);
}

bool compose_prepared_at_level(prepared_maps& kept, float level, composition& result) {
    const image_data& base = kept.softened_background;
    if (!has_image(base) || kept.detail_pixels == nullptr) return false;

    // Every block is in hand before anything is written, so a failure leaves
    // `result` as it was.
    const bool reuse_composite =
        same_geometry(result.composite, base.width, base.height, base.channels);
    const bool reuse_preview =
        same_geometry(result.preview, PREVIEW_SIZE, PREVIEW_SIZE, base.channels);
    image_data composite =
        reuse_composite ? result.composite : allocate_image(base.width, base.height, base.channels);
    image_data preview =
        reuse_preview ? result.preview : allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, base.channels);
    if (!has_image(composite) || !has_image(preview)) {
        if (!reuse_composite) release_image(composite);
        if (!reuse_preview) release_image(preview);
        return false;
    }

    if (kept.rotated_detail != nullptr && kept.rotation_done) {
        blend_rotated(base, kept.rotated_detail, level, composite);
    } else if (kept.rotated_detail != nullptr) {
        // The first composite of these maps: the rotation is stored on the way.
        rotate_and_blend(base, kept.detail_pixels, kept.detail_channels, level, kept.rotated_detail,
                         composite);
        kept.rotation_done = true;
    } else {
        std::memcpy(composite.pixels, base.pixels,
                    image_byte_count(base.width, base.height, base.channels));
        blend_normals(composite, kept.detail_pixels, level, kept.detail_channels);
    }
    finish_preview(kept, composite, preview);

    if (!reuse_composite) {
        release_image(result.composite);
        result.composite = composite;
    }
    if (!reuse_preview) {
        release_image(result.preview);
        result.preview = preview;
    }
    return true;
}

void release_prepared_maps(prepared_maps& kept) {
    release_image(kept.softened_background);
    release_image(kept.fitted_foreground);
    std::free(kept.rotated_detail);
    kept = prepared_maps{};
}

composition compose(image_view background, image_view foreground, int position) {
    return compose_at_level(background, foreground, level_from_position(position));
}

composition compose_at_level(image_view background, image_view foreground, float level) {
    prepared_maps kept;
    if (!prepare_maps(background, foreground, false, kept)) return {};
    // Once only: the softened copy becomes the composite, blended in place.
    composition result;
    result.composite = kept.softened_background;
    kept.softened_background = image_data{};
    blend_normals(result.composite, kept.detail_pixels, level, kept.detail_channels);
    result.preview = allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, result.composite.channels);
    if (has_image(result.preview))
        finish_preview(kept, result.composite, result.preview);
    else
        release_composition(result);
    release_prepared_maps(kept);
    return result;
}

void release_composition(composition& result) {
    release_image(result.composite);
    release_image(result.preview);
}
