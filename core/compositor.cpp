/*
 * Keeps one composite in step with two borrowed maps by tracking what has gone stale. Setting a
 * map or a depth only stores it and clears flags; set_level does the work: it checks the maps,
 * prepares them if needed, returns early when the held composite already matches, and otherwise
 * blends into result_. The set_position functions convert and forward to it, and set_blend_options
 * ends in it once a level has been asked for.
 */
#include "core/compositor.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace quillfen {

namespace {

bool has_normal_channels(image_view map) { return map.channels == 3 || map.channels == 4; }

bool has_known_depth(image_view map) { return map.depth == 8 || map.depth == 16; }

// The resampler and the image writers address samples with int offsets:
// larger images are refused before any block is asked for.
constexpr size_t largest_image_bytes = static_cast<size_t>(std::numeric_limits<int>::max());

// Why these maps cannot be composed at `output_depth` (resolved) whatever the
// memory, or ok.
operation_result check_maps(image_view background, image_view foreground, int output_depth) {
    // Missing maps are tested first, so they are reported as such whatever their channel and depth
    // fields hold.
    if (!has_image(background) || !has_image(foreground))
        return failed(result_code::invalid_request, "both maps are needed to compose");
    // Zero is how resolved_output_depth answers an unrecognised value, which set_output_depth
    // stores unchecked.
    if (output_depth == 0)
        return failed(result_code::invalid_request, "a composite has 8 or 16 bits a sample");
    if (!has_normal_channels(background) || !has_normal_channels(foreground))
        return failed(result_code::unsupported_image, "a map needs 3 or 4 channels to be composed");
    if (!has_known_depth(background) || !has_known_depth(foreground))
        return failed(result_code::unsupported_image, "a map needs 8 or 16 bits a sample");
    // The blocks made at the background's size: the softened background and a
    // fitted foreground at the working depth, the composite at the output depth.
    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    // A 3-channel background with a 4-channel foreground of another size is measured at 4
    // channels, the larger of the two working blocks.
    const int32_t widest =
        same_size ? background.channels : std::max(background.channels, foreground.channels);
    const size_t working =
        image_byte_count(background.width, background.height, widest, background.depth);
    const size_t composite =
        image_byte_count(background.width, background.height, background.channels, output_depth);
    // Both depths matter: 20000 x 20000 pixels of 4 channels take 1.6e9 bytes at 8 bits, which
    // fits, but 3.2e9 at 16 bits, which is refused.
    if (working == 0 || composite == 0 || std::max(working, composite) > largest_image_bytes)
        return failed(result_code::too_large, "the composite would be larger than 2 GiB");
    return succeeded();
}

operation_result out_of_memory() {
    return failed(result_code::out_of_memory, "there is not enough memory to compose the maps");
}

}  // namespace

compositor::compositor(compositor_use use, int workers)
    : use_(use), workers_(std::max(workers, 1)) {}

void compositor::maps_changed() {
    kept_current_ = false;
    result_current_ = false;
    failure_returned_ = false;
}

// The flag is read before it is set: of two failures in a row only the first is new. A success in
// between does not reset it; a changed map, output depth or accepted set of options does.
composite_update compositor::failure(operation_result result) {
    composite_update update;
    update.result = std::move(result);
    update.new_failure = !failure_returned_;
    failure_returned_ = true;
    return update;
}

void set_background(compositor& maps, image_view background) {
    maps.background_ = background;
    maps.maps_changed();
}

void set_foreground(compositor& maps, image_view foreground) {
    maps.foreground_ = foreground;
    maps.maps_changed();
}

void set_output_depth(compositor& maps, int depth) {
    // Compares the values as asked, not as resolved: going from the default to 16 with a 16-bit
    // background still discards the held composite.
    if (depth == maps.output_depth_) return;
    maps.output_depth_ = depth;
    // What is kept serves every depth; only the composite held is not this one.
    maps.result_current_ = false;
    maps.failure_returned_ = false;
}

int output_depth_of(const compositor& maps) {
    return resolved_output_depth(maps.output_depth_, maps.background_.depth);
}

composite_update set_level(compositor& maps, float level) { return set_level(maps, level, {}); }

composite_update set_level(compositor& maps, float level, const composite_followers& followers) {
    maps.level_asked_ = true;
    maps.asked_level_ = level;
    // Checked every time: the output depth may have changed since the maps were prepared.
    const int depth = output_depth_of(maps);
    operation_result usable = check_maps(maps.background_, maps.foreground_, depth);
    if (!usable) return maps.failure(std::move(usable));
    if (!maps.kept_current_) {
        // On failure kept_ is left empty and kept_current_ is still false, so the next call
        // prepares from the start.
        if (!prepare_maps(maps.background_, maps.foreground_, maps.use_ == compositor_use::slider,
                          maps.workers_, maps.kept_, maps.options_))
            return maps.failure(out_of_memory());
        maps.kept_current_ = true;
    } else if (maps.result_current_ && maps.result_level_ == level) {
        // The same maps at the same level (a drag's last notifications): the
        // composite held is already this one.
        return composite_update{};
    }
    // options_ is passed again because the method may have changed since preparation;
    // set_blend_options has already brought mask, edges and repeat into line with kept_.
    if (!compose_prepared_at_level(maps.kept_, level, maps.workers_, maps.result_, maps.options_,
                                   depth, followers)) {
        // The composite may have been emptied, so the same level must not take the early return
        // next time. The prepared maps stay current.
        maps.result_current_ = false;
        return maps.failure(out_of_memory());
    }
    maps.result_current_ = true;
    maps.result_level_ = level;
    composite_update update;
    update.changed = true;
    return update;
}

composite_update set_position(compositor& maps, int position) {
    // The conversion is exact (128 gives 0.5), so a repeated position compares equal to
    // result_level_ in set_level.
    return set_level(maps, level_from_position(position));
}

composite_update set_position(compositor& maps, int position,
                              const composite_followers& followers) {
    return set_level(maps, level_from_position(position), followers);
}

const composition& composite_of(const compositor& maps) { return maps.result_; }

image_data take_composite(compositor& maps) {
    // Without this, set_level at the same level would return early and leave the caller with the
    // moved-from image.
    maps.result_current_ = false;
    return std::move(maps.result_.composite);
}

bool keeps_rotation(const compositor& maps) {
    // The pointer alone proves nothing, since the blocks outlive a change of maps.
    return maps.kept_current_ && maps.kept_.rotated_detail != nullptr;
}

composite_update set_blend_options(compositor& maps, const blend_options& options) {
    if (!blend_options_usable(options)) {
        composite_update update;
        update.result = failed(result_code::invalid_request,
                               "the blend's options are not usable (method, repeat or mask)");
        return update;
    }
    // A copy, because the next line overwrites the options it is compared with.
    const blend_options before = maps.options_;
    maps.options_ = options;
    const bool same_mask =
        before.mask.pixels == options.mask.pixels && before.mask.width == options.mask.width &&
        before.mask.height == options.mask.height &&
        before.mask.channels == options.mask.channels && before.mask.depth == options.mask.depth;
    // Edges and repeat shape the fitted maps, so everything is prepared again, a new mask
    // included. If only fitting the mask fails, kept_ is empty and clearing the flag makes
    // set_level retry the full preparation.
    if (before.tile != options.tile || before.detail_repeat != options.detail_repeat) {
        maps.kept_current_ = false;
    } else if (!same_mask && maps.kept_current_) {
        // The maps stay as prepared; only the mask is fitted again.
        if (!prepare_mask(maps.background_, options, maps.workers_, maps.kept_))
            maps.kept_current_ = false;
    }
    maps.result_current_ = false;
    maps.failure_returned_ = false;
    if (!maps.level_asked_) return composite_update{};
    return set_level(maps, maps.asked_level_);
}

const blend_options& blend_options_of(const compositor& maps) { return maps.options_; }

}  // namespace quillfen
