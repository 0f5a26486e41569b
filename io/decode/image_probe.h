#pragma once

// Reading an image file's size from its header, without decoding its pixels.

#include <cstdint>
#include <string_view>

namespace quillfen {

struct image_size {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // as the decoder makes them from the file: 1 to 4
    int32_t depth = 8;     // bits a sample as loaded: 8, or 16 (see image_header)
};

// Fills `size` from the header of the image file at the UTF-8 `path`, reading
// only as far as the header, with the checks a load makes on it (the decoder
// never sees the bytes). Returns false, with `size` empty, when the file
// cannot be opened or its header is refused or states no size.
bool probe_image_size_utf8(std::string_view path, image_size& size);

// The same for a file's bytes held in memory.
bool probe_image_size_from_memory(std::string_view bytes, image_size& size);

}  // namespace quillfen
