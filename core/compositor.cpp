#include "core/compositor.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace {

bool has_normal_channels(image_view map) { return map.channels == 3 || map.channels == 4; }

// The resampler and the image writers address samples with int offsets:
// larger images are refused before any block is asked for.
constexpr size_t largest_image_bytes = static_cast<size_t>(std::numeric_limits<int>::max());

// Why these maps cannot be composed whatever the memory, or ok.
operation_result check_maps(image_view background, image_view foreground) {
    if (!has_image(background) || !has_image(foreground))
        return failed(result_code::invalid_request, "both maps are needed to compose");
    if (!has_normal_channels(background) || !has_normal_channels(foreground))
        return failed(result_code::unsupported_image, "a map needs 3 or 4 channels to be composed");
    const bool same_size =
        foreground.width == background.width && foreground.height == background.height;
    const int32_t widest =
        same_size ? background.channels : std::max(background.channels, foreground.channels);
    const size_t bytes = image_byte_count(background.width, background.height, widest);
    if (bytes == 0 || bytes > largest_image_bytes)
        return failed(result_code::too_large, "the composite would be larger than 2 GiB");
    return succeeded();
}

composite_update failure(compositor& maps, operation_result result) {
    composite_update update;
    update.result = std::move(result);
    update.new_failure = !maps.failure_returned;
    maps.failure_returned = true;
    return update;
}

composite_update out_of_memory(compositor& maps) {
    return failure(
        maps, failed(result_code::out_of_memory, "there is not enough memory to compose the maps"));
}

// A map was set: what was made from the maps before is not used again, but
// the blocks stay, to be written over when the new sizes fit.
void maps_changed(compositor& maps) {
    maps.kept_current = false;
    maps.result_current = false;
    maps.failure_returned = false;
}

}  // namespace

compositor::compositor(compositor_use how) : use(how) {}

void set_background(compositor& maps, image_view background) {
    maps.background = background;
    maps_changed(maps);
}

void set_foreground(compositor& maps, image_view foreground) {
    maps.foreground = foreground;
    maps_changed(maps);
}

composite_update set_level(compositor& maps, float level) {
    if (!maps.kept_current) {
        operation_result usable = check_maps(maps.background, maps.foreground);
        if (!usable) return failure(maps, std::move(usable));
        if (!prepare_maps(maps.background, maps.foreground, maps.use == compositor_use::slider,
                          maps.kept))
            return out_of_memory(maps);
        maps.kept_current = true;
    } else if (maps.result_current && maps.result_level == level) {
        // The same maps at the same level (a drag's last notifications): the
        // composite held is already this one.
        return composite_update{};
    }
    if (!compose_prepared_at_level(maps.kept, level, maps.result)) {
        maps.result_current = false;
        return out_of_memory(maps);
    }
    maps.result_current = true;
    maps.result_level = level;
    composite_update update;
    update.changed = true;
    return update;
}

composite_update set_position(compositor& maps, int position) {
    return set_level(maps, level_from_position(position));
}

const composition& composite_of(const compositor& maps) { return maps.result; }
