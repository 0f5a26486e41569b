/*
 * Reads the two 16-bit screen sizes that follow a GIF's six signature bytes and holds them to the
 * size limit at four channels, filling the header only once they pass.
 */
#include "io/decode/gif_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

operation_result check_gif_header(byte_source& source, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 6);
    const uint64_t width = next_u16_le(cursor);
    const uint64_t height = next_u16_le(cursor);
    if (cursor.past_end) return truncated_file();
    if (const operation_result size = check_image_size(width, height, 4); !size.ok()) return size;
    header = image_header{width, height, 4};
    return succeeded();
}

}  // namespace quillfen
