/*
 * Reads the fixed Targa fields in file order, derives the decoded channel count from the pixel or
 * palette depth, and checks the image size before filling the header. A full check then weighs the
 * source's size against the fewest bytes the palette and pixels can take. Success can also mean
 * that the decoder is left to refuse the file, in which case the header is not filled.
 */
#include "io/decode/tga_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

// Decoded channels of a Targa pixel or palette entry of `bits` bits, as the
// decoder counts them; 0 when it has none.
int targa_channels(uint32_t bits, bool grey, bool& five_bit_colour) {
    five_bit_colour = false;
    switch (bits) {
        case 8:
            return 1;
        case 16:
            if (grey) return 2;
            five_bit_colour = true;
            return 3;
        case 15:
            five_bit_colour = true;
            return 3;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

operation_result check_tga_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    const uint32_t id_length = next_u8(cursor);
    const bool indexed = next_u8(cursor) != 0;
    uint32_t image_type = next_u8(cursor);
    const uint32_t palette_start = next_u16_le(cursor);
    const uint32_t palette_length = next_u16_le(cursor);
    const uint32_t palette_bits = next_u8(cursor);
    skip_bytes(cursor, 4);
    const uint64_t width = next_u16_le(cursor);
    const uint64_t height = next_u16_le(cursor);
    const uint32_t bits = next_u8(cursor);
    next_u8(cursor);
    if (cursor.past_end) return truncated_file();
    const bool run_length = image_type >= 8;
    // Types 9 to 11 become 1 to 3, so the grey test below also holds for run-length files.
    if (run_length) image_type -= 8;
    bool five_bit_colour = false;
    // With a palette, its entries set the channels; `bits` is then the width of an index.
    const int channels = indexed ? targa_channels(palette_bits, false, five_bit_colour)
                                 : targa_channels(bits, image_type == 3, five_bit_colour);
    if (channels == 0) return succeeded();  // the decoder refuses it
    if (const operation_result size = check_image_size(width, height, loaded_channels_of(channels));
        !size.ok())
        return size;
    header = image_header{width, height, channels};
    if (scope == check_scope::header) return succeeded();
    // The fields read above take 18 bytes.
    uint64_t before_pixels = 18 + id_length;
    uint64_t pixel_bytes = static_cast<uint64_t>(channels);
    if (indexed) {
        if (palette_length == 0) return damaged_file("the Targa palette is empty");
        before_pixels +=
            palette_start + uint64_t{palette_length} * (five_bit_colour ? 2 : channels);
        pixel_bytes = bits == 8 ? 1 : 2;
    } else if (five_bit_colour) {
        // 15 and 16-bit colour decodes to three channels but is stored in two bytes.
        pixel_bytes = 2;
    }
    // For example, 100 x 100 run-length pixels of 24 bits need at least 79 packets of 4 bytes, 316
    // in all.
    const uint64_t pixels = width * height;
    // A run-length packet is a byte and at least one pixel, and makes at most 128 pixels.
    const uint64_t needed =
        run_length ? ceil_div(pixels, 128) * (1 + pixel_bytes) : pixels * pixel_bytes;
    // The first comparison keeps the unsigned subtraction from wrapping.
    if (source_size(source) < before_pixels || source_size(source) - before_pixels < needed)
        return truncated_file();
    return succeeded();
}

}  // namespace quillfen
