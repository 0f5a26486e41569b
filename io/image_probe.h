#pragma once

// Reading an image file's size from its header, without decoding its pixels.

#include <cstdint>
#include <string_view>

struct image_size {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // as stored in the file: 1 to 4
};

// Fills `size` from the header of the image file at the UTF-8 `path`, reading
// only as far as the header. Returns false when the file cannot be opened or
// holds no image the decoder recognises.
bool probe_image_size_utf8(std::string_view path, image_size& size);
