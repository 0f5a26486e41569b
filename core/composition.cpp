#include "core/composition.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/normal_blend.h"

namespace quillfen {

namespace {

bool is_blendable(image_view image) {
    return has_image(image) && (image.channels == 3 || image.channels == 4) &&
           (image.depth == 8 || image.depth == 16);
}

bool same_geometry(const image_data& image, int32_t width, int32_t height, int32_t channels,
                   int32_t depth = 8) {
    return has_image(image) && image.width == width && image.height == height &&
           image.channels == channels && image.depth == depth;
}

// The preview of `composite` into `preview` (8 bits a sample): an 8-bit
// composite through the plan made for it, a 16-bit one resampled at 16 bits
// into kept.preview16 and narrowed. False when the 16-bit resampling's working
// memory runs out.
bool finish_preview(prepared_maps& kept, image_view composite, image_data& preview, int workers) {
    if (composite.depth == 16) {
        image_data& wide = kept.preview16;
        if (!same_geometry(wide, preview.width, preview.height, preview.channels, 16)) {
            wide = allocate_image(preview.width, preview.height, preview.channels, 16);
            if (!has_image(wide)) return false;
        }
        // Planned once for the maps; planned again when the plan does not fit
        // (the vector loops allowed changed).
        resampling16_plan& plan = kept.preview16_plan;
        const image16_view samples = as_image16(composite);
        if (!run_resampling16(plan, samples, samples16(wide)) &&
            !(plan_resampling16(composite.width, composite.height, composite.channels, wide.width,
                                wide.height, workers, plan) &&
              run_resampling16(plan, samples, samples16(wide))))
            return false;
        narrow_onto(wide, preview);
    } else {
        run_resampling(kept.preview_plan, composite, preview);
    }
    swap_red_blue(preview);
    return true;
}

}  // namespace

int resolved_output_depth(int requested, int working_depth) {
    if (requested == default_output_depth) return working_depth == 16 ? 16 : 8;
    return requested == 8 || requested == 16 ? requested : 0;
}

float level_from_position(int position) { return static_cast<float>(position * 0.00390625); }

namespace {

// `image` resampled from `source` to width x height, written over the block
// `image` already has when its sizes fit (no fresh pages to fault in), else
// into a new one. Empty on failure.
void resample_over(image_view source, int32_t width, int32_t height, int workers,
                   image_data& image) {
    if (!same_geometry(image, width, height, source.channels, source.depth)) {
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

    // The foreground is brought to the working depth, the background's, before
    // anything else.
    const int32_t working_depth = background.depth;
    if (foreground.depth == working_depth) {
        release_image(kept.converted_foreground);
    } else {
        image_data& converted = kept.converted_foreground;
        if (!same_geometry(converted, foreground.width, foreground.height, foreground.channels,
                           working_depth))
            converted = allocate_image(foreground.width, foreground.height, foreground.channels,
                                       working_depth);
        if (!convert_depth_onto(foreground, converted)) {
            release_prepared_maps(kept);
            return false;
        }
        foreground = converted;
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
    kept.preview16_plan = resampling16_plan{};  // for the new sizes, on first use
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

bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               int output_depth) {
    const image_data& base = kept.softened_background;
    if (!has_image(base) || kept.detail_pixels == nullptr) return false;
    const int32_t depth = resolved_output_depth(output_depth, base.depth);
    if (depth == 0) return false;

    // Every block is in hand before anything is written, so a failure leaves
    // `result` as it was. Blocks of the right sizes are written over.
    image_data new_composite;
    image_data new_preview;
    if (!same_geometry(result.composite, base.width, base.height, base.channels, depth)) {
        new_composite = allocate_image(base.width, base.height, base.channels, depth);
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
    } else if (depth == base.depth) {
        std::memcpy(composite.pixels, base.pixels,
                    image_byte_count(base.width, base.height, base.channels, depth));
        blend_normals(composite, kept.detail_pixels, level, kept.detail_channels, workers);
    } else {
        blend_normals_into(base, kept.detail_pixels, kept.detail_channels, level, composite,
                           workers);
    }
    if (!finish_preview(kept, composite, result.preview, workers)) {
        release_composition(result);
        return false;
    }
    return true;
}

void release_prepared_maps(prepared_maps& kept) { kept = prepared_maps{}; }

composition compose(image_view background, image_view foreground, int position, int workers,
                    int output_depth) {
    return compose_at_level(background, foreground, level_from_position(position), workers,
                            output_depth);
}

composition compose_at_level(image_view background, image_view foreground, float level, int workers,
                             int output_depth) {
    const int32_t depth = resolved_output_depth(output_depth, background.depth);
    if (depth == 0) return {};
    prepared_maps kept;
    if (!prepare_maps(background, foreground, false, workers, kept)) return {};
    composition result;
    if (depth == kept.softened_background.depth) {
        // Once only: the softened copy becomes the composite, blended in place.
        result.composite = std::move(kept.softened_background);
        blend_normals(result.composite, kept.detail_pixels, level, kept.detail_channels, workers);
    } else {
        const image_data& base = kept.softened_background;
        result.composite = allocate_image(base.width, base.height, base.channels, depth);
        if (!has_image(result.composite)) return {};
        blend_normals_into(base, kept.detail_pixels, kept.detail_channels, level, result.composite,
                           workers);
    }
    const preview_extent shown =
        fitted_preview_extent(result.composite.width, result.composite.height);
    result.preview = allocate_image(shown.width, shown.height, result.composite.channels);
    if (!has_image(result.preview) ||
        !finish_preview(kept, result.composite, result.preview, workers))
        release_composition(result);
    return result;
}

void release_composition(composition& result) {
    release_image(result.composite);
    release_image(result.preview);
}

}  // namespace quillfen
