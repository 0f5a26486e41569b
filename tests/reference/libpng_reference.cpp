/*
 * Runs libpng's write and read sequences for 16-bit images, between the image records and PNG
 * bytes. Both writers share one routine that sends its output to a FILE or into a string, and
 * decoding pulls bytes from a string through a small cursor. libpng reports an error by jumping
 * back to the setjmp point of the running function, where its structs are destroyed and the
 * failure becomes false or an empty record.
 */
#include "tests/reference/libpng_reference.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace quillfen {

namespace {

// Indexed by channel count. Entry 0 is a filler that write_with does not reach, as it refuses
// counts outside 1 to 4.
const int colour_types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                             PNG_COLOR_TYPE_RGBA};

// Writes through libpng's own output function, or to a FILE when `file` is set.
bool write_with(image16_view image, std::FILE* file, std::string* memory) {
    if (!has_image(image) || image.channels < 1 || image.channels > 4) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (file) {
        png_init_io(png, file);
    } else {
        png_set_write_fn(
            png, memory,
            [](png_structp p, png_bytep data, png_size_t size) {
                static_cast<std::string*>(png_get_io_ptr(p))
                    ->append(reinterpret_cast<const char*>(data), size);
            },
            nullptr);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 16, colour_types[image.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Has to follow png_write_info: the swap takes effect only once libpng has the depth of 16
    // from writing the header.
    png_set_swap(png);  // the samples are little-endian in memory
    const size_t row_samples = static_cast<size_t>(image.width) * image.channels;
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(image.samples + y * row_samples));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct memory_reader {
    const std::string& file;
    size_t at = 0;
};

}  // namespace

bool write_png16_with_libpng(image16_view image, std::FILE* file) {
    return write_with(image, file, nullptr);
}

std::string encode_png16_with_libpng(image16_view image) {
    std::string file;
    // A failure part-way leaves the bytes libpng had already appended, so they are dropped.
    if (!write_with(image, nullptr, &file)) file.clear();
    return file;
}

image16_data decode_png16_with_libpng(const std::string& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    image16_data image;
    memory_reader reader{file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t size) {
        auto* from = static_cast<memory_reader*>(png_get_io_ptr(p));
        // Compared as the bytes left, which cannot wrap because `at` never passes the size. With
        // 10 bytes and `at` 8, a request for 4 fails as 2 < 4; png_error jumps away, so the copy
        // is not reached.
        if (from->file.size() - from->at < size) png_error(p, "the file ends early");
        std::memcpy(data, from->file.data() + from->at, size);
        from->at += size;
    });
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Interlaced files are refused too, because the loop below reads each row once while
    // interlacing needs several passes.
    if (depth != 16 || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_swap(png);
    image = allocate_image16(static_cast<int32_t>(width), static_cast<int32_t>(height), channels);
    if (image.samples.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    const size_t row_samples = static_cast<size_t>(width) * channels;
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, reinterpret_cast<png_bytep>(image.samples.data() + y * row_samples),
                     nullptr);
    // Reads on to the end chunk, so a file cut short after its pixels still gives the empty
    // record.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace quillfen
