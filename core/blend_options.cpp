/*
 * Translates blend methods to and from text, sizes one tile of a repeated detail, and checks
 * options before a blend. The name lookup and the options check both walk all_blend_methods, so a
 * method left out of that array is neither found by name nor accepted.
 */
#include "core/blend_options.h"

#include <algorithm>
#include <cstdint>

namespace quillfen {

std::string_view blend_method_name(blend_method method) {
    switch (method) {
        case blend_method::tangent_frame:
            return "tangent-frame";
        case blend_method::reoriented:
            return "reoriented";
        case blend_method::whiteout:
            return "whiteout";
        case blend_method::udn:
            return "udn";
        case blend_method::partial_derivative:
            return "partial-derivative";
    }
    return "";
}

std::optional<blend_method> blend_method_named(std::string_view name) {
    for (const blend_method method : all_blend_methods)
        if (blend_method_name(method) == name) return method;
    return std::nullopt;
}

preview_extent detail_tile_extent(int32_t background_width, int32_t foreground_width,
                                  int32_t foreground_height, int32_t repeat) {
    if (background_width <= 0 || foreground_width <= 0 || foreground_height <= 0 || repeat <= 0)
        return {};
    // In 64 bits, neither adding half the divisor nor multiplying width by height below can
    // overflow.
    const int64_t n = repeat;
    // Rounds to nearest: 1000 across 3 tiles gives 1001 / 3 = 333. With 20 across 64 the quotient
    // is 0, raised to 1.
    const int64_t tile_width = std::max<int64_t>(1, (background_width + n / 2) / n);
    const int64_t tile_height = std::max<int64_t>(
        1, (tile_width * foreground_height + foreground_width / 2) / foreground_width);
    // Only the height can outgrow 32 bits, for a narrow, tall foreground; the width never exceeds
    // the background's.
    if (tile_height > INT32_MAX) return {};
    return {static_cast<int32_t>(tile_width), static_cast<int32_t>(tile_height)};
}

bool blend_options_usable(const blend_options& options) {
    bool known = false;
    // An enum class can hold a cast integer that matches no enumerator, hence the search.
    for (const blend_method method : all_blend_methods) known = known || method == options.method;
    if (!known) return false;
    if (options.detail_repeat < 0 || options.detail_repeat > DETAIL_REPEAT_MAX) return false;
    // With null pixels the mask's other fields are ignored.
    if (options.mask.pixels == nullptr) return true;
    return has_image(options.mask) && (options.mask.depth == 8 || options.mask.depth == 16) &&
           options.mask.channels >= 1 && options.mask.channels <= 4;
}

}  // namespace quillfen
