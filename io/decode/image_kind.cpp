/*
 * Names a file's format from its content by trying one test after another, and the first that fits
 * wins. Each test reads from a starting point of its own, so none depends on where another
 * stopped. TGA has no signature at its start, so its test only judges whether the header fields
 * are plausible and has to come last.
 */
#include "io/decode/image_kind.h"

#include <cstdint>
#include <cstring>

namespace quillfen {

namespace {

// `length` must not pass the 16 bytes of the buffer. A file too short to hold the text does not
// match.
bool starts_with(byte_source& source, const char* text, size_t length, uint64_t at = 0) {
    uint8_t bytes[16] = {};
    if (read_source(source, at, bytes, length) != length) return false;
    return std::memcmp(bytes, text, length) == 0;
}

bool is_bmp(byte_source& source) {
    source_cursor cursor{&source};
    if (next_u8(cursor) != 'B' || next_u8(cursor) != 'M') return false;
    // Passes the rest of the 14-byte file header; the next field is the size of the info header,
    // which tells the BMP variants apart.
    skip_bytes(cursor, 12);
    const uint32_t header_size = next_u32_le(cursor);
    return header_size == 12 || header_size == 40 || header_size == 56 || header_size == 108 ||
           header_size == 124;
}

bool is_gif(byte_source& source) {
    uint8_t bytes[6] = {};
    // After a short read the rest of the buffer stays zero, which fails the comparison.
    read_source(source, 0, bytes, 6);
    return std::memcmp(bytes, "GIF8", 4) == 0 && (bytes[4] == '9' || bytes[4] == '7') &&
           bytes[5] == 'a';
}

bool is_jpeg(byte_source& source) {
    source_cursor cursor{&source};
    // Extra FF bytes may stand before the marker: FF FF D8 is accepted just as FF D8 is.
    uint32_t byte = next_u8(cursor);
    if (byte != 0xFF) return false;
    while (byte == 0xFF && !cursor.past_end) byte = next_u8(cursor);
    return byte == 0xD8;
}

bool is_pnm(byte_source& source) {
    uint8_t bytes[2] = {};
    read_source(source, 0, bytes, 2);
    return bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

bool is_tga(byte_source& source) {
    source_cursor cursor{&source};
    next_u8(cursor);
    const uint32_t colour_map_type = next_u8(cursor);
    if (colour_map_type > 1) return false;
    uint32_t image_type = next_u8(cursor);
    if (colour_map_type == 1) {
        if (image_type != 1 && image_type != 9) return false;
        skip_bytes(cursor, 4);
        const uint32_t entry_bits = next_u8(cursor);
        if (entry_bits != 8 && entry_bits != 15 && entry_bits != 16 && entry_bits != 24 &&
            entry_bits != 32)
            return false;
        skip_bytes(cursor, 4);
    } else {
        if (image_type != 2 && image_type != 3 && image_type != 10 && image_type != 11)
            return false;
        // Passes the five bytes of the colour map description and the four of the origin. Both
        // branches thus stop at offset 12, where the width begins.
        skip_bytes(cursor, 9);
    }
    if (next_u16_le(cursor) < 1 || next_u16_le(cursor) < 1) return false;
    const uint32_t bits = next_u8(cursor);
    // With a colour map the pixels are indices into it, so only 8 and 16 bits are taken.
    if (colour_map_type == 1 && bits != 8 && bits != 16) return false;
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

image_kind identify_image_kind(byte_source& source) {
    if (starts_with(source, "\x89PNG\r\n\x1a\n", 8)) return image_kind::png;
    if (is_bmp(source)) return image_kind::bmp;
    if (is_gif(source)) return image_kind::gif;
    if (starts_with(source, "8BPS", 4)) return image_kind::psd;
    if (starts_with(source, "\x53\x80\xF6\x34", 4) && starts_with(source, "PICT", 4, 88))
        return image_kind::pic;
    if (is_jpeg(source)) return image_kind::jpeg;
    if (is_pnm(source)) return image_kind::pnm;
    if (starts_with(source, "#?RADIANCE\n", 11) || starts_with(source, "#?RGBE\n", 7))
        return image_kind::hdr;
    if (is_tga(source)) return image_kind::tga;
    return image_kind::unknown;
}

}  // namespace quillfen
