#include "io/image_saving.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "io/bmp_encoder.h"
#include "io/file_replacement.h"
#include "io/jpeg_encoder.h"
#include "io/path_conversion.h"
#include "io/targa_encoder.h"

namespace {

void set_reason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

bool is_known_format(int format_index) {
    return format_index >= SAVE_FORMAT_BMP && format_index <= SAVE_FORMAT_TARGA;
}

using write_function = stbi_write_func;

// Runs the writer chosen by `format_index`; returns the writer's result.
int run_writer(const image_data& image, int format_index, write_function* sink, void* context) {
    const int w = image.width;
    const int h = image.height;
    const int c = image.channels;
    // Our encoders write stb's bytes; the sink takes them as they come.
    const byte_sink to_sink = [&](const uint8_t* bytes, size_t size) {
        for (size_t done = 0; done < size;) {
            const size_t part = std::min<size_t>(size - done, size_t{1} << 30);
            sink(context, const_cast<uint8_t*>(bytes + done), static_cast<int>(part));
            done += part;
        }
    };
    const image_view view = view_of(image);
    switch (format_index) {
        case SAVE_FORMAT_BMP:
            return write_bmp(view, to_sink).ok();
        case SAVE_FORMAT_PNG:
            return stbi_write_png_to_func(sink, context, w, h, c, image.pixels, w * c);
        case SAVE_FORMAT_JPEG:
            return write_jpeg(view, to_sink).ok();
        case SAVE_FORMAT_TARGA:
            return write_targa(view, to_sink).ok();
        default:
            return 0;
    }
}

void write_to_file(void* context, void* data, int size) {
    write_to_replacement(*static_cast<file_replacement*>(context), data, static_cast<size_t>(size));
}

void write_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

// The writers address samples with int offsets.
bool is_writable_image(const image_data& image) {
    const size_t bytes = image_byte_count(image.width, image.height, image.channels);
    return has_image(image) && image.channels >= 1 && image.channels <= 4 && bytes > 0 &&
           bytes <= static_cast<size_t>(std::numeric_limits<int>::max());
}

}  // namespace

bool save_image(const image_data& image, std::wstring_view path, int format_index,
                std::string* failure_reason) {
    return save_image_utf8(image, to_narrow(path), format_index, failure_reason);
}

bool save_image_utf8(const image_data& image, std::string_view path, int format_index,
                     std::string* failure_reason) {
    if (!is_known_format(format_index)) {
        set_reason(failure_reason, "unknown file format");
        return false;
    }
    if (!is_writable_image(image)) {
        set_reason(failure_reason, has_image(image) ? "the image is too large for the file format"
                                                    : "there is no image to save");
        return false;
    }
    if (path.empty()) {
        set_reason(failure_reason, "no file name was given");
        return false;
    }
    const std::filesystem::path target = path_from_utf8(path);
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored)) {
        set_reason(failure_reason, describe_file_error(EISDIR));
        return false;
    }

    file_replacement file;
    if (!begin_file_replacement(file, target, failure_reason)) return false;
    if (!run_writer(image, format_index, write_to_file, &file)) {
        abandon_file_replacement(file);
        set_reason(failure_reason, "the image could not be encoded (out of memory?)");
        return false;
    }
    return commit_file_replacement(file, failure_reason);
}

std::string encode_image(const image_data& image, int format_index) {
    std::string bytes;
    if (!is_known_format(format_index) || !is_writable_image(image)) return bytes;
    if (!run_writer(image, format_index, write_to_string, &bytes)) bytes.clear();
    return bytes;
}
