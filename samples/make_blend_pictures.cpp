// Draws the pictures of the blend choices in docs/blend: the top left 256 x
// 256 pixels of the sample maps composed by each method, with a strength mask
// and with the detail repeated, at their own pixels so that the detail's
// grain shows.
//
//   make_blend_pictures SAMPLES_FOLDER OUTPUT_FOLDER
//
// reads base_map.png and detail_map.png from SAMPLES_FOLDER and writes, at
// 256 x 256: <method>.png for each method at full strength, mask.png (the
// mask itself, drawn here), masked.png (the tangent frame through it),
// repeat-4.png (the detail's top left 64 x 64 four times across) and level-2.png (the tangent
// frame at position 512). The output is the same on every run.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/blend_options.h"
#include "core/composition.h"
#include "io/image_loading.h"
#include "io/image_saving.h"

using namespace quillfen;

namespace {

constexpr int picture_size = 256;

// A grey mask: full strength in a round middle, fading to none at the corners.
image_data round_mask() {
    image_data mask = allocate_image(picture_size, picture_size, 1);
    for (int y = 0; y < picture_size; ++y)
        for (int x = 0; x < picture_size; ++x) {
            const int dx = 2 * x + 1 - picture_size;
            const int dy = 2 * y + 1 - picture_size;
            const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
            // 255 within a third of the side from the middle, 0 past two thirds.
            const int value = 255 - (distance - picture_size / 3) * 255 / (picture_size / 3);
            mask.pixels[static_cast<size_t>(y) * picture_size + x] =
                static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    return mask;
}

// The top left `size` square of `image`.
image_data corner_of(const image_data& image, int size = picture_size) {
    image_data corner = allocate_image(size, size, image.channels);
    const size_t row = static_cast<size_t>(size) * image.channels;
    for (int y = 0; y < size; ++y)
        std::copy_n(image.pixels + static_cast<size_t>(y) * image.width * image.channels, row,
                    corner.pixels + y * row);
    return corner;
}

bool write_picture(image_view image, const std::string& path) {
    if (!save_image_utf8(image, path, save_format::png, 1)) {
        std::fprintf(stderr, "make_blend_pictures: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool compose_picture(const image_data& base, const image_data& detail, int position,
                     const blend_options& options, const std::string& path) {
    const composition result = compose(base, detail, position, 1, options);
    if (!has_image(result.composite)) {
        std::fprintf(stderr, "make_blend_pictures: cannot compose %s\n", path.c_str());
        return false;
    }
    return write_picture(result.composite, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_blend_pictures SAMPLES_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string samples = argv[1];
    const std::string folder = argv[2];
    const image_data base_map = load_image_utf8(samples + "/base_map.png").image;
    const image_data detail_map = load_image_utf8(samples + "/detail_map.png").image;
    if (base_map.width < picture_size || base_map.height < picture_size ||
        detail_map.width < picture_size || detail_map.height < picture_size) {
        std::fprintf(stderr, "make_blend_pictures: cannot read the sample maps in %s\n",
                     samples.c_str());
        return 1;
    }
    const image_data base = corner_of(base_map);
    const image_data detail = corner_of(detail_map);
    bool written = true;
    for (const blend_method method : all_blend_methods) {
        blend_options options;
        options.method = method;
        written = compose_picture(base, detail, 256, options,
                                  folder + "/" + std::string(blend_method_name(method)) + ".png") &&
                  written;
    }
    const image_data mask = round_mask();
    written = save_image_utf8(mask, folder + "/mask.png", save_format::png, 1) && written;
    blend_options masked;
    masked.mask = mask;
    written = compose_picture(base, detail, 256, masked, folder + "/masked.png") && written;
    blend_options repeated;
    repeated.detail_repeat = 4;
    written = compose_picture(base, corner_of(detail_map, picture_size / 4), 256, repeated,
                              folder + "/repeat-4.png") &&
              written;
    written = compose_picture(base, detail, 512, {}, folder + "/level-2.png") && written;
    return written ? 0 : 1;
}
