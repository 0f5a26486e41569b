#pragma once

// The encoders and the compressor run into memory, for the tests and the
// benchmarks: the bytes the product hands to its sinks, gathered in a string.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image_data.h"
#include "io/encode/deflate/stored_bound.h"

namespace quillfen {

// The file each encoder writes of `image` on `workers` threads; empty when it
// fails.
std::string encode_png(image_view image, int workers);
std::string encode_jpeg(image_view image, int workers);
std::string encode_targa(image_view image, int workers);
std::string encode_bmp(image_view image, int workers);

// The whole zlib stream of `size` bytes, as stbi_zlib_compress makes it at
// quality 8. Empty when memory runs out or the input is too long.
std::string deflate_like_stb(const uint8_t* input, size_t size);

// The same stream, the stored form chosen early through the stored bound
// made beforehand from the byte `bound_from` on.
std::string deflate_like_stb_with_bound(const uint8_t* input, size_t size, size_t bound_from);

// The stored bound of `size` bytes, from the chunk that holds `from` on,
// made at once; empty when memory runs out.
struct stored_bound_bits {
    stored_bound bound;
    const uint64_t* bits_from = nullptr;  // at each multiple of stored_bound_step
};
stored_bound_bits make_stored_bound(const uint8_t* input, uint64_t size, uint64_t from = 0);

}  // namespace quillfen
