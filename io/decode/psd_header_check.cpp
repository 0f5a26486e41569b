#include "io/decode/psd_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

operation_result check_psd_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 4);
    if (next_u16_be(cursor) != 1) return succeeded();  // the decoder refuses the version
    skip_bytes(cursor, 6);
    const uint32_t channel_count = next_u16_be(cursor);
    const uint64_t height = next_u32_be(cursor);
    const uint64_t width = next_u32_be(cursor);
    const uint32_t depth = next_u16_be(cursor);
    const uint32_t colour_mode = next_u16_be(cursor);
    if (cursor.past_end) return truncated_file();
    if (channel_count > 16 || (depth != 8 && depth != 16) || colour_mode != 3)
        return succeeded();  // not supported: the decoder says so
    if (channel_count == 0) return damaged_file("the Photoshop image has no channels");
    const int loaded_depth = depth == 16 ? 16 : 8;
    if (const operation_result size = check_image_size(width, height, 4, loaded_depth); !size.ok())
        return size;
    header = image_header{width, height, 4, loaded_depth};
    if (scope == check_scope::header) return succeeded();
    // Colour mode data, image resources and layers: each a length and its bytes.
    for (int section = 0; section < 3; ++section) {
        const uint32_t length = next_u32_be(cursor);
        if (cursor.past_end) return truncated_file();
        if (length > 0x7FFFFFFF) return damaged_file("a Photoshop section is longer than any file");
        if (bytes_left(cursor) < length) return truncated_file();
        skip_bytes(cursor, length);
    }
    const uint32_t compression = next_u16_be(cursor);
    if (cursor.past_end) return truncated_file();
    if (compression > 1) return succeeded();  // the decoder refuses it
    // The decoder reads run-length data a byte a sample, which makes nonsense
    // of 16-bit samples.
    if (compression == 1 && depth == 16)
        return failed(result_code::unsupported_image,
                      "16-bit Photoshop files with run-length compression are not supported");
    const uint64_t planes = channel_count < 4 ? channel_count : 4;
    const uint64_t pixels = width * height;
    uint64_t needed = 0;
    if (compression == 0) {
        needed = planes * pixels * (depth / 8);
    } else {
        // A byte count per row of each channel, then packets of at least two
        // bytes making at most 128 samples each.
        needed = height * channel_count * 2 + planes * 2 * ceil_div(pixels, 128);
    }
    if (bytes_left(cursor) < needed) return truncated_file();
    return succeeded();
}

}  // namespace quillfen
