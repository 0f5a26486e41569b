/*
 * Runs stb's PNG writer and its zlib compressor in memory, first checking sizes against the int
 * arithmetic stb uses, and returns the output as a string that is empty when a check or stb fails.
 */
#include "tests/reference/stb_png_writer.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <limits>

namespace quillfen {

// Defined by stb_image_write's implementation without a declaration in its
// header.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len,
                                             int quality);

namespace {

// The context pointer is the string being filled; appending keeps the result right however many
// pieces stb delivers.
void append_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

constexpr size_t largest_int = static_cast<size_t>(std::numeric_limits<int>::max());

}  // namespace

std::string encode_png_with_stb(image_view image) {
    const size_t bytes = image_byte_count(image.width, image.height, image.channels);
    // stb addresses the filtered rows with int offsets.
    std::string file;
    // PNG puts one filter byte before each row, so the filtered data takes bytes + height: 100 x
    // 50 pixels of 3 channels need 15000 + 50.
    if (!has_image(image) || image.channels < 1 || image.channels > 4 || bytes == 0 ||
        bytes > largest_int - static_cast<size_t>(image.height))
        return file;
    if (!stbi_write_png_to_func(append_to_string, &file, image.width, image.height, image.channels,
                                image.pixels, image.width * image.channels))
        file.clear();
    return file;
}

std::string deflate_with_stb(const uint8_t* input, size_t size) {
    if (size > largest_int / 2) return {};
    int length = 0;
    // The compressor takes a non-const pointer but only reads the input. The buffer it returns
    // belongs to the caller, hence the free after the copy.
    unsigned char* stream =
        stbi_zlib_compress(const_cast<unsigned char*>(input), static_cast<int>(size), &length, 8);
    if (stream == nullptr) return {};
    std::string bytes(reinterpret_cast<const char*>(stream), static_cast<size_t>(length));
    std::free(stream);
    return bytes;
}

}  // namespace quillfen
