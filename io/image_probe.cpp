/*
 * Finds an image's dimensions by letting stb_image pull bytes from an open file through three
 * stdio callbacks.
 */
#include "io/image_probe.h"

#include <stb_image.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "io/file_reading.h"
#include "io/path_conversion.h"

namespace {

int read_callback(void* user, char* data, int size) {
    return static_cast<int>(
        std::fread(data, 1, static_cast<size_t>(size), static_cast<std::FILE*>(user)));
}

// stb_image may pass a negative count to step back, which seeking from the current position
// handles.
void skip_callback(void* user, int count) {
    std::fseek(static_cast<std::FILE*>(user), count, SEEK_CUR);
}

// A read error counts as the end, so that the parser stops asking for bytes.
int eof_callback(void* user) {
    auto* file = static_cast<std::FILE*>(user);
    return std::feof(file) || std::ferror(file);
}

}  // namespace

bool probe_image_size_utf8(std::string_view path, image_size& size) {
    // Cleared first, so every failure below leaves zeros and not the caller's old values.
    size = image_size{};
    const auto file = open_for_reading(path_from_utf8(path));
    if (!file) return false;
    const stbi_io_callbacks callbacks{read_callback, skip_callback, eof_callback};
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_callbacks(&callbacks, file.get(), &width, &height, &channels) == 0 ||
        width <= 0 || height <= 0 || channels <= 0)
        return false;
    size = image_size{width, height, channels};
    return true;
}
