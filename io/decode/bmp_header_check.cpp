#include "io/decode/bmp_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

// A BMP compression as a user reads it, after "BMP files".
std::string bmp_compression_name(int32_t compression) {
    switch (compression) {
        case 1:
            return "compressed with run lengths of 8 bits";
        case 2:
            return "compressed with run lengths of 4 bits";
        case 4:
            return "compressed as JPEG";
        case 5:
            return "compressed as PNG";
        default:
            return "with an unknown compression (" + std::to_string(compression) + ")";
    }
}

}  // namespace

operation_result check_bmp_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 10);
    next_u32_le(cursor);  // offset of the pixels
    const uint32_t header_size = next_u32_le(cursor);
    uint64_t width = 0;
    int64_t height = 0;
    if (header_size == 12) {
        width = next_u16_le(cursor);
        height = next_u16_le(cursor);
    } else {
        width = next_u32_le(cursor);
        height = static_cast<int32_t>(next_u32_le(cursor));
    }
    if (next_u16_le(cursor) != 1) return succeeded();  // the decoder refuses it
    const uint32_t bits = next_u16_le(cursor);
    // Signed, as the decoder reads it.
    const int32_t compression = header_size == 12 ? 0 : static_cast<int32_t>(next_u32_le(cursor));
    // The alpha mask, which only the larger headers hold.
    uint32_t alpha_mask = 0;
    if (header_size >= 108) {
        skip_bytes(cursor, 32);
        alpha_mask = next_u32_le(cursor);
    }
    if (cursor.past_end) return truncated_file();
    // What the decoder reads: palette rows of 1, 4 or 8 bits and pixels of 16,
    // 24 or 32, uncompressed; bit fields for 16 and 32. It would read any
    // other depth of 16 bits or more as 32, and other compressions as none.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return failed(result_code::unsupported_image,
                      "BMP files of " + std::to_string(bits) + " bits a pixel are not supported");
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32)))
        return failed(
            result_code::unsupported_image,
            compression == 3
                ? "BMP bit fields of " + std::to_string(bits) + " bits a pixel are not supported"
                : "BMP files " + bmp_compression_name(compression) + " are not supported");
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    // Alpha as the decoder finds it: 32-bit pixels with the default masks
    // carry it, and the larger headers state a mask for it.
    if (bits == 32 && compression == 0) alpha_mask = 0xFF000000u;
    const int channels = alpha_mask != 0 && !(bits == 24 && alpha_mask == 0xFF000000u) ? 4 : 3;
    if (const operation_result size = check_image_size(width, rows, channels); !size.ok())
        return size;
    header = image_header{width, rows, channels};
    if (scope == check_scope::header) return succeeded();
    uint64_t row_bytes = 0;
    switch (bits) {
        case 1:
            row_bytes = (width + 7) / 8;
            break;
        case 4:
            row_bytes = (width + 1) / 2;
            break;
        case 8:
            row_bytes = width;
            break;
        case 16:
            row_bytes = 2 * width;
            break;
        case 24:
            row_bytes = 3 * width;
            break;
        default:
            row_bytes = 4 * width;
            break;
    }
    const uint64_t stride = bits == 32 ? row_bytes : (row_bytes + 3) / 4 * 4;
    const uint64_t needed = 14 + header_size + (rows - 1) * stride + row_bytes;
    if (source_size(source) < needed) return truncated_file();
    return succeeded();
}

}  // namespace quillfen
