#pragma once

// How an operation went: a code that callers act on and a reason in plain
// words that the user reads. Loading, saving and composing all report this way.

#include <string>
#include <string_view>
#include <utility>

namespace quillfen {

enum class result_code {
    ok,
    invalid_request,       // nothing to save, no file name, an unknown format
    file_error,            // the file system refused: missing, permission, full, read-only
    empty_file,            // the file holds no bytes
    not_an_image,          // the content is no format that can be read
    unsupported_image,     // a readable format in a variant that is not supported
    truncated,             // the file ends before its image does
    damaged,               // the file's data contradicts itself
    too_large,             // larger than a composite may ever be
    too_large_for_format,  // sizes the chosen file format cannot hold
    out_of_memory,         // the memory for the work could not be had
};

// Each code's reason in plain words, the one place it is written: "the file is
// truncated", "there is not enough memory", ...
constexpr std::string_view describe(result_code code) {
    switch (code) {
        case result_code::ok:
            return "done";
        case result_code::invalid_request:
            return "the request cannot be carried out";
        case result_code::file_error:
            return "the file could not be read or written";
        case result_code::empty_file:
            return "the file is empty";
        case result_code::not_an_image:
            return "not an image format that can be read";
        case result_code::unsupported_image:
            return "the image is of a kind that is not supported";
        case result_code::truncated:
            return "the file is truncated";
        case result_code::damaged:
            return "the file is damaged";
        case result_code::too_large:
            return "the image is too large";
        case result_code::too_large_for_format:
            return "the image is too large for the file format";
        case result_code::out_of_memory:
            return "there is not enough memory";
    }
    return "the operation failed";
}

struct operation_result {
    result_code code = result_code::ok;
    std::string reason;  // empty when ok

    bool ok() const { return code == result_code::ok; }
    explicit operator bool() const { return ok(); }
};

// The result of an operation that did what was asked.
inline operation_result succeeded() { return {}; }

// The result of an operation that failed with `code`, for the code's reason.
inline operation_result failed(result_code code) {
    return operation_result{code, std::string(describe(code))};
}

// The same with `detail` appended to the code's reason, where it helps the
// reader ("the file is damaged: the checksum of its header chunk is wrong").
inline operation_result failed_with_detail(result_code code, std::string_view detail) {
    std::string reason(describe(code));
    reason += ": ";
    reason += detail;
    return operation_result{code, std::move(reason)};
}

// The result of an operation that failed with `code`, for a reason in the
// caller's own words.
inline operation_result failed(result_code code, std::string reason) {
    return operation_result{code, std::move(reason)};
}

}  // namespace quillfen
