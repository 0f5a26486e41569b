#pragma once

// What the header checks of every format share: the reasons they give and the
// decoder's own tests and sums they repeat.

#include <cstdint>
#include <string>

#include "core/operation_result.h"
#include "io/decode/byte_source.h"

namespace quillfen {

inline operation_result truncated_file() {
    return failed(result_code::truncated, "the file is truncated");
}

inline operation_result damaged_file(const std::string& what) {
    return failed(result_code::damaged, "the file is damaged: " + what);
}

// The decoder's end-of-data test: every byte has been read.
inline bool at_end(const source_cursor& cursor) {
    return cursor.past_end || bytes_left(cursor) == 0;
}

// Widened channel count of a decoded count (grey and grey with alpha gain colour).
inline int loaded_channels_of(int decoded_channels) {
    return decoded_channels < 3 ? decoded_channels + 2 : decoded_channels;
}

inline uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace quillfen
