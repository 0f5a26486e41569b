/*
 * Both entry routes, a file on disk or bytes in memory, fill a byte_source and end in
 * decode_image, whose result is returned as it is. Failures found earlier come back as an empty
 * image with a reason.
 */
#include "io/image_loading.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "io/decode/byte_source.h"
#include "io/decode/image_decoder.h"
#include "io/files/file_errors.h"
#include "io/files/file_reading.h"
#include "io/files/path_conversion.h"

namespace quillfen {

namespace {

loaded_image refused(operation_result result) {
    return loaded_image{image_data{}, std::move(result)};
}

}  // namespace

loaded_image load_image(std::wstring_view path) { return load_image_utf8(to_narrow(path)); }

loaded_image load_image_utf8(std::string_view path) {
    if (path.empty())
        return refused(failed(result_code::invalid_request, "no file name was given"));
    const std::filesystem::path file_path = path_from_utf8(path);
    std::error_code status_error;
    // With an error code this call does not throw. A missing path passes both tests below, so the
    // open reports the reason through errno.
    const auto status = std::filesystem::status(file_path, status_error);
    if (std::filesystem::is_directory(status))
        return refused(failed(result_code::file_error, describe_file_error(EISDIR)));
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return refused(failed(result_code::file_error, "is not a regular file"));

    const owned_file file = open_for_reading(file_path);
    if (!file) return refused(failed(result_code::file_error, describe_file_error(errno)));
    byte_source source;
    // `file` keeps ownership and stays open until decode_image has returned.
    open_file_source(source, file.get());
    return decode_image(source);
}

loaded_image load_image_from_memory(std::string_view bytes) {
    byte_source source;
    open_memory_source(source, bytes);
    return decode_image(source);
}

}  // namespace quillfen
