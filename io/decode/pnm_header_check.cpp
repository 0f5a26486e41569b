/*
 * Reads the text header of a binary PPM or PGM file, checks the size, and compares the bytes left
 * with what the pixels need. The two lambdas share the cursor and `c`, the one byte read ahead, so
 * their calls must follow the order of the header's fields.
 */
#include "io/decode/pnm_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

bool is_pnm_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

operation_result check_pnm_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    next_u8(cursor);
    const int channels = next_u8(cursor) == '6' ? 3 : 1;
    int c = static_cast<int>(next_u8(cursor));
    auto skip_space = [&] {
        for (;;) {
            while (!at_end(cursor) && is_pnm_space(c)) c = static_cast<int>(next_u8(cursor));
            // The line end that closes a comment stays in `c` and is skipped as space on the next
            // turn, so several comments may follow each other.
            if (at_end(cursor) || c != '#') break;
            while (!at_end(cursor) && c != '\n' && c != '\r') c = static_cast<int>(next_u8(cursor));
        }
    };
    // Numbers are capped well above any size taken, so that none overflows.
    auto read_number = [&] {
        uint64_t value = 0;
        while (!at_end(cursor) && c >= '0' && c <= '9') {
            // Past the cap further digits are consumed but not added. Where no digit stands, the
            // number is 0.
            if (value < (uint64_t{1} << 40)) value = value * 10 + static_cast<uint64_t>(c - '0');
            c = static_cast<int>(next_u8(cursor));
        }
        return value;
    };
    skip_space();
    const uint64_t width = read_number();
    skip_space();
    const uint64_t height = read_number();
    skip_space();
    const uint64_t largest_value = read_number();
    if (largest_value > 65535)
        return failed(result_code::unsupported_image,
                      "PPM and PGM files with more than 16 bits per sample are not supported");
    // Past 255, every sample takes two bytes.
    const int depth = largest_value > 255 ? 16 : 8;
    if (const operation_result size =
            check_image_size(width, height, loaded_channels_of(channels), depth);
        !size.ok())
        return size;
    header = image_header{width, height, channels, depth};
    if (scope == check_scope::header) return succeeded();
    // Reading the last number also consumed the byte that ended it, so the cursor is at the first
    // sample. 4 x 2 pixels, 3 channels and 16 bits need 48 bytes.
    if (bytes_left(cursor) < width * height * channels * (depth / 8)) return truncated_file();
    return succeeded();
}

}  // namespace quillfen
