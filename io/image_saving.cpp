#include "io/image_saving.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "io/bmp_encoder.h"
#include "io/dds_encoder.h"
#include "io/file_replacement.h"
#include "io/jpeg_encoder.h"
#include "io/path_conversion.h"
#include "io/png_encoder.h"
#include "io/targa_encoder.h"

namespace {

using write_function = stbi_write_func;

// Runs the writer for `format`, which hands its bytes to `sink`; returns the
// writer's result (0 on failure).
int run_writer(image_view image, save_format format, write_function* sink, void* context) {
    // Our encoders write stb's bytes; the sink takes them as they come.
    const byte_sink to_sink = [&](const uint8_t* bytes, size_t size) {
        for (size_t done = 0; done < size;) {
            const size_t part = std::min<size_t>(size - done, size_t{1} << 30);
            sink(context, const_cast<uint8_t*>(bytes + done), static_cast<int>(part));
            done += part;
        }
    };
    switch (format) {
        case save_format::bmp:
            return write_bmp(image, to_sink).ok();
        case save_format::png:
            // stb's bytes from our own encoder (io/png_encoder.h).
            return write_png(image,
                             [&](const uint8_t* bytes, size_t size) {
                                 sink(context, const_cast<uint8_t*>(bytes), static_cast<int>(size));
                             })
                .ok();
        case save_format::jpeg:
            return write_jpeg(image, to_sink).ok();
        case save_format::targa:
            return write_targa(image, to_sink).ok();
        case save_format::dds:
            return write_dds(image, to_sink).ok();
    }
    return 0;
}

void write_to_file(void* context, void* data, int size) {
    write_to_replacement(*static_cast<file_replacement*>(context), data, static_cast<size_t>(size));
}

void write_to_string(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
}

void write_to_stream(void* context, void* data, int size) {
    static_cast<std::ostream*>(context)->write(static_cast<const char*>(data), size);
}

bool is_known_format(save_format format) {
    switch (format) {
        case save_format::bmp:
        case save_format::png:
        case save_format::jpeg:
        case save_format::targa:
        case save_format::dds:
            return true;
    }
    return false;
}

const char* format_name(save_format format) {
    switch (format) {
        case save_format::bmp:
            return "BMP";
        case save_format::png:
            return "PNG";
        case save_format::jpeg:
            return "JPEG";
        case save_format::targa:
            return "Targa";
        case save_format::dds:
            return "DDS";
    }
    return "unknown";
}

operation_result encoding_failure() {
    return failed(result_code::out_of_memory, "not enough memory to encode the image");
}

}  // namespace

int32_t largest_side_for_format(save_format format) {
    switch (format) {
        case save_format::jpeg:
        case save_format::targa:
            return 65535;
        case save_format::bmp:
        case save_format::png:
        case save_format::dds:
            break;
    }
    return std::numeric_limits<int32_t>::max();
}

operation_result check_image_for_format(image_view image, save_format format) {
    if (!is_known_format(format))
        return failed(result_code::invalid_request, "unknown file format");
    if (!has_image(image) || image.channels < 1 || image.channels > 4)
        return failed(result_code::invalid_request, "there is no image to save");
    // The writers address samples with int offsets.
    const size_t bytes = image_byte_count(image.width, image.height, image.channels);
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int>::max()))
        return failed(result_code::too_large_for_format,
                      "the image is too large for the file format");
    const int32_t largest = largest_side_for_format(format);
    if (image.width > largest || image.height > largest)
        return failed(result_code::too_large_for_format,
                      std::string(format_name(format)) + " files hold at most " +
                          std::to_string(largest) + " pixels a side; the image is " +
                          std::to_string(image.width) + " x " + std::to_string(image.height));
    return succeeded();
}

operation_result save_image(image_view image, std::wstring_view path, save_format format) {
    return save_image_utf8(image, to_narrow(path), format);
}

operation_result save_image_utf8(image_view image, std::string_view path, save_format format) {
    if (operation_result check = check_image_for_format(image, format); !check) return check;
    if (path.empty()) return failed(result_code::invalid_request, "no file name was given");

    file_replacement file;
    if (operation_result begun = begin_file_replacement(file, path_from_utf8(path)); !begun)
        return begun;
    if (!run_writer(image, format, write_to_file, &file)) return encoding_failure();
    return commit_file_replacement(file);
}

operation_result save_image_to_stream(image_view image, save_format format, std::ostream& out) {
    if (operation_result check = check_image_for_format(image, format); !check) return check;
    if (!run_writer(image, format, write_to_stream, &out)) return encoding_failure();
    out.flush();
    if (!out) return failed(result_code::file_error, "the output could not be written");
    return succeeded();
}

std::string encode_image(image_view image, save_format format) {
    std::string bytes;
    if (!check_image_for_format(image, format)) return bytes;
    if (!run_writer(image, format, write_to_string, &bytes)) bytes.clear();
    return bytes;
}
