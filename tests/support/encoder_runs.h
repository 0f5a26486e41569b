#pragma once

// The encoders and the compressor run into memory, for the tests and the
// benchmarks: the bytes the product hands to its sinks, gathered in a string.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image_data.h"

// The file each encoder writes of `image`; empty when it fails.
std::string encode_png(image_view image);
std::string encode_jpeg(image_view image);
std::string encode_targa(image_view image);
std::string encode_bmp(image_view image);

// The whole zlib stream of `size` bytes, as stbi_zlib_compress makes it at
// quality 8. Empty when memory runs out or the input is too long.
std::string deflate_like_stb(const uint8_t* input, size_t size);

// The same stream, the stored form chosen early through the stored bound
// made beforehand from the byte `bound_from` on.
std::string deflate_like_stb_with_bound(const uint8_t* input, size_t size, size_t bound_from);
