#include "core/lit_preview.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/normal_blend.h"
#include "core/parallel_bands.h"

namespace quillfen {

namespace {

// decode_normal_component of every byte, made once.
const std::array<float, 256>& decoded_components() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> values{};
        for (int byte = 0; byte < 256; ++byte)
            values[static_cast<size_t>(byte)] = decode_normal_component(static_cast<uint8_t>(byte));
        return values;
    }();
    return table;
}

light_direction normalised(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f) return light_direction{};
    return light_direction{x / length, y / length, z / length};
}

// Rows of pixels a band shades at least.
constexpr int64_t smallest_band_rows = 16;

}  // namespace

light_direction default_light() { return light_from_pointer(-0.5f, -0.5f); }

light_direction light_from_pointer(float dx, float dy) {
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (distance == 0.0f) return light_direction{};
    const float reach = std::min(distance, 1.0f);
    // Height: the light's elevation falls linearly from 90 degrees at the
    // centre to 0 at a half-edge.
    const float elevation = (1.0f - reach) * 1.57079637f;
    const float across = std::cos(elevation);
    return normalised(dx / distance * across, -dy / distance * across, std::sin(elevation));
}

uint8_t lit_grey(uint8_t red, uint8_t green, uint8_t blue, bool green_down, light_direction light) {
    const std::array<float, 256>& decoded = decoded_components();
    const float x = decoded[red];
    const float y = green_down ? -decoded[green] : decoded[green];
    const float z = decoded[blue];
    const float along = (x * light.x + y * light.y) + z * light.z;
    const float length = std::sqrt((x * x + y * y) + z * z);
    return grey_of_facing(length == 0.0f ? light.z : along / length);
}

lit_shading make_lit_shading(bool green_down, light_direction light) {
    const std::array<float, 256>& decoded = decoded_components();
    lit_shading shading{};
    for (size_t byte = 0; byte < 256; ++byte) {
        const float value = decoded[byte];
        const float green = green_down ? -value : value;
        shading.along_x[byte] = value * light.x;
        shading.along_y[byte] = green * light.y;
        shading.along_z[byte] = value * light.z;
        shading.square[byte] = value * value;
    }
    shading.straight_out = light.z;
    return shading;
}

bool shade_lit(image_view source, sample_order order, bool green_down, light_direction light,
               int workers, image_data& grey) {
    if (!has_image(source) || (source.channels != 3 && source.channels != 4) ||
        grey.width != source.width || grey.height != source.height || grey.channels != 4 ||
        grey.pixels == nullptr)
        return false;
    const lit_shading shading = make_lit_shading(green_down, light);
    const int red_at = order == sample_order::rgb ? 0 : 2;
    const int blue_at = 2 - red_at;
    const size_t step = static_cast<size_t>(source.channels);
    const size_t row_samples = static_cast<size_t>(source.width) * step;
    run_in_bands(workers, source.height, smallest_band_rows, [&](int64_t begin, int64_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const uint8_t* in = source.pixels + static_cast<size_t>(row) * row_samples;
            uint8_t* out =
                grey.pixels + static_cast<size_t>(row) * static_cast<size_t>(grey.width) * 4;
            for (int32_t x = 0; x < source.width; ++x, in += step, out += 4) {
                const uint8_t value = shade_pixel(shading, in[red_at], in[1], in[blue_at]);
                out[0] = value;
                out[1] = value;
                out[2] = value;
                out[3] = 255;
            }
        }
    });
    return true;
}

}  // namespace quillfen
