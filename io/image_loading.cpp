#include "io/image_loading.h"

#include <stb_image.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "io/file_replacement.h"
#include "io/path_conversion.h"

namespace {

void set_reason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

int seek_relative(std::FILE* file, long long offset) {
#ifdef _WIN32
    return _fseeki64(file, offset, SEEK_CUR);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_CUR);
#endif
}

// The decoder reads through these callbacks, so that a read beyond the end of
// the data, which the decoder would otherwise fill with zeros, is noticed.
struct file_reader {
    std::FILE* file = nullptr;
    bool read_past_end = false;
    bool read_error = false;
};

int read_callback(void* user, char* data, int size) {
    auto* reader = static_cast<file_reader*>(user);
    const size_t count = std::fread(data, 1, static_cast<size_t>(size), reader->file);
    if (count == 0) {
        if (std::ferror(reader->file))
            reader->read_error = true;
        else
            reader->read_past_end = true;
    }
    return static_cast<int>(count);
}

void skip_callback(void* user, int count) {
    auto* reader = static_cast<file_reader*>(user);
    seek_relative(reader->file, count);
    // Let feof see a skip that ran past the end.
    const int next = std::fgetc(reader->file);
    if (next != EOF) std::ungetc(next, reader->file);
}

int eof_callback(void* user) {
    auto* reader = static_cast<file_reader*>(user);
    return std::feof(reader->file) || std::ferror(reader->file);
}

// Binary PPM and PGM files store up to 16 bits per sample; only 8-bit files
// are taken, so a wider one is found from its header before decoding.
bool is_wide_sample_pnm(std::FILE* file) {
    auto next = [file] { return std::fgetc(file); };
    if (next() != 'P') return false;
    const int kind = next();
    if (kind != '5' && kind != '6') return false;
    int c = next();
    auto skip_space = [&] {
        while (c != EOF) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
                c = next();
            } else if (c == '#') {
                while (c != EOF && c != '\n' && c != '\r') c = next();
            } else {
                break;
            }
        }
    };
    auto read_number = [&] {
        long long value = 0;
        while (c >= '0' && c <= '9') {
            if (value < (1LL << 40)) value = value * 10 + (c - '0');
            c = next();
        }
        return value;
    };
    skip_space();
    read_number();  // width
    skip_space();
    read_number();  // height
    skip_space();
    return read_number() > 255;
}

std::string describe_decoder_failure(const char* reason) {
    const std::string text = reason != nullptr ? reason : "";
    if (text == "unknown image type") return "not an image format that can be read";
    if (text == "outofmem") return "not enough memory to decode the image";
    if (text == "too large" || text == "too large image") return "the image is too large";
    if (text.empty()) return "the image data could not be decoded";
    return "the image data is damaged or not supported (" + text + ")";
}

}  // namespace

bool expand_grey_to_colour(image_data& image) {
    if (image.channels != 1 && image.channels != 2) return true;
    const int32_t channels = image.channels + 2;
    image_data wider = allocate_image(image.width, image.height, channels);
    if (!has_image(wider)) return false;
    const size_t pixel_count = image_byte_count(image.width, image.height, 1);
    const uint8_t* in = image.pixels;
    uint8_t* out = wider.pixels;
    const bool with_alpha = image.channels == 2;
    for (size_t i = 0; i < pixel_count; ++i) {
        out[0] = out[1] = out[2] = in[0];
        if (with_alpha) out[3] = in[1];
        in += image.channels;
        out += channels;
    }
    image = std::move(wider);
    return true;
}

image_data load_image(std::wstring_view path, std::string* failure_reason) {
    return load_image_utf8(to_narrow(path), failure_reason);
}

image_data load_image_utf8(std::string_view path, std::string* failure_reason) {
    if (path.empty()) {
        set_reason(failure_reason, "no file name was given");
        return {};
    }
    const std::filesystem::path file_path = path_from_utf8(path);
    std::error_code status_error;
    const auto status = std::filesystem::status(file_path, status_error);
    if (std::filesystem::is_directory(status)) {
        set_reason(failure_reason, describe_file_error(EISDIR));
        return {};
    }

    std::FILE* file = open_for_reading(file_path);
    if (file == nullptr) {
        set_reason(failure_reason, describe_file_error(errno));
        return {};
    }
    const bool wide_pnm = is_wide_sample_pnm(file);
    if (wide_pnm) {
        std::fclose(file);
        set_reason(failure_reason,
                   "PPM and PGM files with more than 8 bits per sample are not supported");
        return {};
    }
    std::rewind(file);

    file_reader reader{file};
    const stbi_io_callbacks callbacks{read_callback, skip_callback, eof_callback};
    image_data image;
    image.pixels = stbi_load_from_callbacks(&callbacks, &reader, &image.width, &image.height,
                                            &image.channels, 0);
    const char* decoder_reason = image.pixels == nullptr ? stbi_failure_reason() : nullptr;
    std::fclose(file);

    if (image.pixels == nullptr) {
        set_reason(failure_reason, reader.read_error ? describe_file_error(EIO)
                                   : reader.read_past_end && decoder_reason == nullptr
                                       ? "the file is truncated"
                                       : describe_decoder_failure(decoder_reason));
        return {};
    }
    if (reader.read_error) {
        release_image(image);
        set_reason(failure_reason, describe_file_error(EIO));
        return {};
    }
    if (reader.read_past_end) {
        release_image(image);
        set_reason(failure_reason, "the file is truncated");
        return {};
    }
    if (image.width <= 0 || image.height <= 0) {
        release_image(image);
        set_reason(failure_reason, "the image has no pixels (zero width or height)");
        return {};
    }
    if (image.channels < 1 || image.channels > 4) {
        release_image(image);
        set_reason(failure_reason, "the image has an unsupported number of channels");
        return {};
    }
    if (!expand_grey_to_colour(image)) {
        release_image(image);
        set_reason(failure_reason, "not enough memory to decode the image");
        return {};
    }
    return image;
}
