#pragma once

// stb_image_write's own PNG writer and compressor: the definition of the bytes
// that io/encode/png/png_encoder.h and io/encode/deflate/deflate_compressor.h make, kept as the
// reference of their tests and benchmarks. Linked by the tests and the
// benchmarks only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image_data.h"

namespace quillfen {

// `image` as stbi_write_png encodes it with packed rows and its defaults
// (compression level 8, the filter chosen per row), on one thread. Empty when
// the image is empty, has other than 1 to 4 channels, or stb fails.
std::string encode_png_with_stb(image_view image);

// `size` bytes as stb's zlib compressor encodes them at quality 8. Empty when
// stb fails or the input is too long for its int sizes.
std::string deflate_with_stb(const uint8_t* input, size_t size);

}  // namespace quillfen
