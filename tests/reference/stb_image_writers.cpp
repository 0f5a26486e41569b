#include "tests/reference/stb_image_writers.h"

#include <stb_image_write.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace quillfen {

namespace {

void append_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

// The 4-channel image as 3 channels blended onto magenta by its alpha, with
// the integer formula bg + ((c - bg) * a) / 255 (division truncating toward
// zero): the BMP writer is given this in place of the 4-channel image.
std::vector<uint8_t> blend_onto_magenta(image_view image) {
    static constexpr int magenta[3] = {255, 0, 255};
    const size_t pixel_count = image_byte_count(image.width, image.height, 1);
    std::vector<uint8_t> flat(pixel_count * 3);
    const uint8_t* in = image.pixels;
    uint8_t* out = flat.data();
    for (size_t i = 0; i < pixel_count; ++i, in += 4, out += 3) {
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<uint8_t>(magenta[k] + ((in[k] - magenta[k]) * in[3]) / 255);
    }
    return flat;
}

// Runs `write` into a string, which stays empty when the writer fails.
template <class writer>
std::string run_stb(image_view image, writer write) {
    std::string bytes;
    if (!has_image(image) || image.channels < 1 || image.channels > 4) return bytes;
    try {
        if (!write(&bytes)) bytes.clear();
    } catch (const std::exception&) {
        bytes.clear();
    }
    return bytes;
}

}  // namespace

std::string encode_jpeg_with_stb(image_view image) {
    return run_stb(image, [&](void* context) {
        return stbi_write_jpg_to_func(append_to_string, context, image.width, image.height,
                                      image.channels, image.pixels, 100);
    });
}

std::string encode_targa_with_stb(image_view image) {
    return run_stb(image, [&](void* context) {
        return stbi_write_tga_to_func(append_to_string, context, image.width, image.height,
                                      image.channels, image.pixels);
    });
}

std::string encode_bmp_with_stb(image_view image) {
    return run_stb(image, [&](void* context) {
        if (image.channels == 4) {
            const std::vector<uint8_t> flat = blend_onto_magenta(image);
            return stbi_write_bmp_to_func(append_to_string, context, image.width, image.height, 3,
                                          flat.data());
        }
        return stbi_write_bmp_to_func(append_to_string, context, image.width, image.height,
                                      image.channels, image.pixels);
    });
}

}  // namespace quillfen
