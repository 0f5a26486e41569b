#include "core/composition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/blend_methods.h"
#include "core/normal_blend.h"
#include "core/parallel_bands.h"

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

// swap_red_blue over bands of rows, as the passes before it run: a
// single-threaded pass here would leave the band threads idle long enough to
// fall asleep before the next whole-image work.
void swap_red_blue_in_bands(image_data& preview, int workers, const composite_follower& follower) {
    if (preview.pixels == nullptr || (preview.channels != 3 && preview.channels != 4)) return;
    constexpr int64_t smallest_band_rows = 32;
    const size_t step = static_cast<size_t>(preview.channels);
    const size_t row_samples = static_cast<size_t>(preview.width) * step;
    run_in_bands(workers, preview.height, smallest_band_rows, [&](int64_t begin, int64_t end) {
        const size_t first = static_cast<size_t>(begin) * row_samples;
        const size_t last = static_cast<size_t>(end) * row_samples;
        if (preview.depth == 16) {
            uint16_t* samples = samples16(preview);
            for (size_t i = first; i < last; i += step) std::swap(samples[i], samples[i + 2]);
        } else {
            for (size_t i = first; i < last; i += step)
                std::swap(preview.pixels[i], preview.pixels[i + 2]);
        }
        if (follower) follower(preview, begin * preview.width, end * preview.width);
    });
}

// The preview of `composite` into `preview` (8 bits a sample): an 8-bit
// composite through the plan made for it, a 16-bit one resampled at 16 bits
// into kept.preview16 and narrowed; `follower` is given its bands once they
// are final. False when the 16-bit resampling's working memory runs out.
bool finish_preview(prepared_maps& kept, image_view composite, image_data& preview, int workers,
                    const composite_follower& follower = {}) {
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
    swap_red_blue_in_bands(preview, workers, follower);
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
void resample_over(image_view source, int32_t width, int32_t height, int workers, image_data& image,
                   resampling_edges edges = resampling_edges::clamp) {
    if (!same_geometry(image, width, height, source.channels, source.depth)) {
        release_image(image);
        image = make_resampled(source, width, height, workers, edges);
        return;
    }
    if (!resample_onto(source, image, workers, edges)) release_image(image);
}

resampling_edges edges_of(const blend_options& options) {
    return options.tile ? resampling_edges::wrap : resampling_edges::clamp;
}

bool same_view(image_view a, image_view b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height &&
           a.channels == b.channels && a.depth == b.depth;
}

// Whether the prepared maps serve `options`: everything but the method as prepared.
bool prepared_for(const prepared_maps& kept, const blend_options& options) {
    return kept.options.tile == options.tile &&
           kept.options.detail_repeat == options.detail_repeat &&
           same_view(kept.options.mask, options.mask);
}

// Fills `laid` (width x height, the tile's channels) with copies of `tile`
// side by side from the top left corner: pixel (x, y) is the tile's pixel
// (x mod tile.width, y mod tile.height).
void lay_tiles(image_view tile, int workers, image_data& laid) {
    const size_t pixel = static_cast<size_t>(tile.channels) * static_cast<size_t>(tile.depth / 8);
    const size_t tile_row = static_cast<size_t>(tile.width) * pixel;
    const size_t row = static_cast<size_t>(laid.width) * pixel;
    run_in_bands(workers, laid.height, 64, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y) {
            const uint8_t* from = tile.pixels + static_cast<size_t>(y % tile.height) * tile_row;
            uint8_t* to = laid.pixels + static_cast<size_t>(y) * row;
            for (size_t x = 0; x < row; x += tile_row)
                std::memcpy(to + x, from, std::min(tile_row, row - x));
        }
    });
}

// The detail at the background's size: the foreground itself, stretched, or
// laid as tiles. Sets kept.detail_pixels (null on failure).
void fit_detail(image_view background, image_view foreground, const blend_options& options,
                int workers, prepared_maps& kept) {
    const resampling_edges edges = edges_of(options);
    kept.detail_channels = foreground.channels;
    kept.detail_pixels = nullptr;
    if (options.detail_repeat == 0) {
        const bool same_size =
            foreground.width == background.width && foreground.height == background.height;
        if (same_size)
            release_image(kept.fitted_foreground);
        else
            resample_over(foreground, background.width, background.height, workers,
                          kept.fitted_foreground, edges);
        kept.detail_pixels = same_size ? foreground.pixels : kept.fitted_foreground.pixels;
        return;
    }
    const preview_extent tile = detail_tile_extent(background.width, foreground.width,
                                                   foreground.height, options.detail_repeat);
    if (tile.width <= 0) return;
    image_data resized;
    image_view tile_view = foreground;
    if (tile.width != foreground.width || tile.height != foreground.height) {
        resized = make_resampled(foreground, tile.width, tile.height, workers, edges);
        if (!has_image(resized)) return;
        tile_view = resized;
    }
    if (!same_geometry(kept.fitted_foreground, background.width, background.height,
                       foreground.channels, foreground.depth)) {
        release_image(kept.fitted_foreground);
        kept.fitted_foreground = allocate_image(background.width, background.height,
                                                foreground.channels, foreground.depth);
        if (!has_image(kept.fitted_foreground)) return;
    }
    lay_tiles(tile_view, workers, kept.fitted_foreground);
    kept.detail_pixels = kept.fitted_foreground.pixels;
}

// The mask at the background's size, as the foreground is fitted: its own
// pixels when the sizes agree. False when it cannot be had.
bool fit_mask(image_view background, const blend_options& options, int workers,
              prepared_maps& kept) {
    kept.options.mask = options.mask;
    kept.mask_pixels = nullptr;
    kept.mask_channels = 0;
    kept.mask_depth = 8;
    const image_view mask = options.mask;
    if (mask.pixels == nullptr) {
        release_image(kept.fitted_mask);
        return true;
    }
    // Only the first sample is read: the loops take it from a mask of one
    // channel. Resampling treats each channel alone, so that channel
    // resampled is the first channel of the mask resampled. The mask keeps
    // its own depth, resampled at it.
    kept.mask_depth = mask.depth;
    const bool same_size = mask.width == background.width && mask.height == background.height;
    if (same_size && mask.channels == 1) {
        release_image(kept.fitted_mask);
        kept.mask_pixels = mask.pixels;
        kept.mask_channels = 1;
        return true;
    }
    image_data first_channel;
    image_view grey = mask;
    if (mask.channels != 1) {
        first_channel = allocate_image(mask.width, mask.height, 1, mask.depth);
        if (!has_image(first_channel)) return false;
        const size_t pixels = image_byte_count(mask.width, mask.height, 1);
        const size_t sample = static_cast<size_t>(mask.depth / 8);
        const size_t step = static_cast<size_t>(mask.channels) * sample;
        for (size_t i = 0; i < pixels; ++i)
            std::memcpy(first_channel.pixels + i * sample, mask.pixels + i * step, sample);
        grey = first_channel;
    }
    if (same_size)
        kept.fitted_mask = std::move(first_channel);
    else
        resample_over(grey, background.width, background.height, workers, kept.fitted_mask,
                      edges_of(kept.options));
    kept.mask_pixels = kept.fitted_mask.pixels;
    kept.mask_channels = 1;
    return kept.mask_pixels != nullptr;
}

bool is_plain_tangent_frame(blend_method method, const prepared_maps& kept) {
    return method == blend_method::tangent_frame && kept.mask_pixels == nullptr;
}

}  // namespace

bool prepare_maps(image_view background, image_view foreground, bool keep_rotation, int workers,
                  prepared_maps& kept, const blend_options& options) {
    if (!is_blendable(background) || !is_blendable(foreground) || !blend_options_usable(options)) {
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
    kept.options = options;
    resample_over(background, background.width, background.height, workers,
                  kept.softened_background, edges_of(options));
    fit_detail(background, foreground, options, workers, kept);
    const bool mask_fitted = fit_mask(background, options, workers, kept);
    kept.preview16_plan = resampling16_plan{};  // for the new sizes, on first use
    const preview_extent shown = fitted_preview_extent(background.width, background.height);
    if (!has_image(kept.softened_background) || kept.detail_pixels == nullptr || !mask_fitted ||
        !plan_resampling(background.width, background.height, background.channels, shown.width,
                         shown.height, workers, kept.preview_plan)) {
        release_prepared_maps(kept);
        return false;
    }

    // Room for the rotation or, for the other methods, the decoded normals
    // (core/blend_methods.h), which round the pixels up to a block of 8.
    const size_t kept_doubles = decoded_maps_floats(background) / 2;
    if (keep_rotation && kept.rotated_detail == nullptr &&
        pixels <= std::numeric_limits<size_t>::max() / (4 * sizeof(double))) {
        // From malloc, so that a block that cannot be had is a null, not an exception.
        kept.rotated_detail.reset(static_cast<double*>(std::malloc(kept_doubles * sizeof(double))));
        if (kept.rotated_detail != nullptr) kept.rotated_pixels = pixels;
    }
    // Without it every position blends in full: slower, the same bytes.
    kept.rotation_done = false;
    kept.decoded_done = false;
    return true;
}

bool prepare_mask(image_view background, const blend_options& options, int workers,
                  prepared_maps& kept) {
    blend_options mask_only = kept.options;
    mask_only.mask = options.mask;
    if (!has_image(kept.softened_background) || !blend_options_usable(mask_only) ||
        background.width != kept.softened_background.width ||
        background.height != kept.softened_background.height ||
        !fit_mask(background, mask_only, workers, kept)) {
        release_prepared_maps(kept);
        return false;
    }
    return true;
}

bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               int output_depth) {
    return compose_prepared_at_level(kept, level, workers, result, kept.options, output_depth);
}

bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               const blend_options& options, int output_depth,
                               const composite_followers& followers) {
    const composite_follower& follower = followers.composite;
    const image_data& base = kept.softened_background;
    if (!has_image(base) || kept.detail_pixels == nullptr) return false;
    if (!prepared_for(kept, options) || !blend_options_usable(options)) return false;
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

    const mask_pixels mask{kept.mask_pixels, kept.mask_channels, kept.mask_depth};
    double* rotated = kept.rotated_detail.get();
    bool followed = false;  // the blend gave `follower` its bands
    if (options.method != blend_method::tangent_frame && rotated != nullptr) {
        // The same block holds the decoded normals while another method is chosen.
        float* decoded = reinterpret_cast<float*>(rotated);
        if (!kept.decoded_done) {
            decode_maps(base, kept.detail_pixels, kept.detail_channels, decoded, workers);
            kept.decoded_done = true;
            kept.rotation_done = false;
        }
        blend_decoded(base, decoded, mask, options.method, level, composite, workers, follower);
        followed = true;
    } else if (options.method != blend_method::tangent_frame) {
        blend_by_method(base, kept.detail_pixels, kept.detail_channels, mask, options.method, level,
                        composite, workers);
    } else if (rotated != nullptr && kept.rotation_done) {
        blend_rotated_by_mask(base, rotated, mask, level, composite, workers, follower);
        followed = true;
    } else if (rotated != nullptr && mask.pixels != nullptr) {
        rotate_detail(base, kept.detail_pixels, kept.detail_channels, rotated, workers);
        kept.rotation_done = true;
        kept.decoded_done = false;
        blend_rotated_by_mask(base, rotated, mask, level, composite, workers, follower);
        followed = true;
    } else if (rotated != nullptr) {
        // The first composite of these maps: the rotation is stored on the way.
        rotate_and_blend(base, kept.detail_pixels, kept.detail_channels, level, rotated, composite,
                         workers);
        kept.rotation_done = true;
        kept.decoded_done = false;
    } else if (mask.pixels != nullptr) {
        blend_by_method(base, kept.detail_pixels, kept.detail_channels, mask, options.method, level,
                        composite, workers);
    } else if (depth == base.depth) {
        std::memcpy(composite.pixels, base.pixels,
                    image_byte_count(base.width, base.height, base.channels, depth));
        blend_normals(composite, kept.detail_pixels, level, kept.detail_channels, workers);
    } else {
        blend_normals_into(base, kept.detail_pixels, kept.detail_channels, level, composite,
                           workers);
    }
    // The blends that write the whole composite in one go are followed once.
    if (follower && !followed)
        follower(composite, 0, static_cast<int64_t>(image_byte_count(base.width, base.height, 1)));
    if (!finish_preview(kept, composite, result.preview, workers, followers.preview)) {
        release_composition(result);
        return false;
    }
    return true;
}

void release_prepared_maps(prepared_maps& kept) { kept = prepared_maps{}; }

composition compose(image_view background, image_view foreground, int position, int workers,
                    const blend_options& options, int output_depth) {
    return compose_at_level(background, foreground, level_from_position(position), workers, options,
                            output_depth);
}

composition compose_at_level(image_view background, image_view foreground, float level, int workers,
                             const blend_options& options, int output_depth) {
    const int32_t depth = resolved_output_depth(output_depth, background.depth);
    if (depth == 0) return {};
    prepared_maps kept;
    if (!prepare_maps(background, foreground, false, workers, kept, options)) return {};
    composition result;
    if (depth == kept.softened_background.depth) {
        // Once only: the softened copy becomes the composite, blended in place.
        result.composite = std::move(kept.softened_background);
        if (is_plain_tangent_frame(options.method, kept))
            blend_normals(result.composite, kept.detail_pixels, level, kept.detail_channels,
                          workers);
        else
            blend_by_method(result.composite, kept.detail_pixels, kept.detail_channels,
                            mask_pixels{kept.mask_pixels, kept.mask_channels, kept.mask_depth},
                            options.method, level, result.composite, workers);
    } else {
        const image_data& base = kept.softened_background;
        result.composite = allocate_image(base.width, base.height, base.channels, depth);
        if (!has_image(result.composite)) return {};
        if (is_plain_tangent_frame(options.method, kept))
            blend_normals_into(base, kept.detail_pixels, kept.detail_channels, level,
                               result.composite, workers);
        else
            blend_by_method(base, kept.detail_pixels, kept.detail_channels,
                            mask_pixels{kept.mask_pixels, kept.mask_channels, kept.mask_depth},
                            options.method, level, result.composite, workers);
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
