#pragma once

// stb_image_write's JPEG, Targa and BMP writers with the save formats' settings:
// the definition of the bytes that io/encode/jpeg/jpeg_encoder.h, io/encode/targa_encoder.h and
// io/encode/bmp_encoder.h make, kept as the reference of their tests and benchmarks
// (linked by those only). Each runs on one thread and is empty when the image is
// empty, has other than 1 to 4 channels, or stb fails.

#include <string>

#include "core/image_data.h"

namespace quillfen {

// `image` as stbi_write_jpg encodes it at quality 100.
std::string encode_jpeg_with_stb(image_view image);

// `image` as stbi_write_tga encodes it, run-length coded (its default).
std::string encode_targa_with_stb(image_view image);

// `image` as stbi_write_bmp encodes it at 24 bits; a 4-channel image is first
// blended onto magenta by its alpha (bg + ((c - bg) * a) / 255, truncating),
// and written as 3 channels.
std::string encode_bmp_with_stb(image_view image);

}  // namespace quillfen
