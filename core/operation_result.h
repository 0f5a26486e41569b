#pragma once

// How an operation went: a code that callers act on and a reason in plain
// words that the user reads. Loading, saving and composing all report this way.

#include <string>
#include <utility>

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

struct operation_result {
    result_code code = result_code::ok;
    std::string reason;  // empty when ok

    bool ok() const { return code == result_code::ok; }
    explicit operator bool() const { return ok(); }
};

// The result of an operation that did what was asked.
inline operation_result succeeded() { return {}; }

// The result of an operation that failed with `code`, for `reason`.
inline operation_result failed(result_code code, std::string reason) {
    return operation_result{code, std::move(reason)};
}
