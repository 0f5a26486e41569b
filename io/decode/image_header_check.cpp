#include "io/image_header_check.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/png_chunk_check.h"

namespace {

constexpr uint64_t largest_side = uint64_t{1} << 24;

operation_result truncated_file() {
    return failed(result_code::truncated, "the file is truncated");
}

operation_result damaged_file(const std::string& what) {
    return failed(result_code::damaged, "the file is damaged: " + what);
}

// The decoder's end-of-data test: every byte has been read.
bool at_end(const source_cursor& cursor) { return cursor.past_end || bytes_left(cursor) == 0; }

// Widened channel count of a decoded count (grey and grey with alpha gain colour).
int loaded_channels_of(int decoded_channels) {
    return decoded_channels < 3 ? decoded_channels + 2 : decoded_channels;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// --- identification, in the decoder's order ---

bool starts_with(byte_source& source, const char* text, size_t length, uint64_t at = 0) {
    uint8_t bytes[16] = {};
    if (read_source(source, at, bytes, length) != length) return false;
    return std::memcmp(bytes, text, length) == 0;
}

bool is_bmp(byte_source& source) {
    source_cursor cursor{&source};
    if (next_u8(cursor) != 'B' || next_u8(cursor) != 'M') return false;
    skip_bytes(cursor, 12);
    const uint32_t header_size = next_u32_le(cursor);
    return header_size == 12 || header_size == 40 || header_size == 56 || header_size == 108 ||
           header_size == 124;
}

bool is_gif(byte_source& source) {
    uint8_t bytes[6] = {};
    read_source(source, 0, bytes, 6);
    return std::memcmp(bytes, "GIF8", 4) == 0 && (bytes[4] == '9' || bytes[4] == '7') &&
           bytes[5] == 'a';
}

bool is_jpeg(byte_source& source) {
    source_cursor cursor{&source};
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
        skip_bytes(cursor, 9);
    }
    if (next_u16_le(cursor) < 1 || next_u16_le(cursor) < 1) return false;
    const uint32_t bits = next_u8(cursor);
    if (colour_map_type == 1 && bits != 8 && bits != 16) return false;
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// --- BMP: uncompressed rows and bit fields, the only kinds the decoder takes ---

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

operation_result check_bmp(byte_source& source, check_scope scope, image_header& header) {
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
    if (source.size < needed) return truncated_file();
    return succeeded();
}

// --- Targa: raw or run-length pixels after an optional palette ---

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

operation_result check_tga(byte_source& source, check_scope scope, image_header& header) {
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
    if (run_length) image_type -= 8;
    bool five_bit_colour = false;
    const int channels = indexed ? targa_channels(palette_bits, false, five_bit_colour)
                                 : targa_channels(bits, image_type == 3, five_bit_colour);
    if (channels == 0) return succeeded();  // the decoder refuses it
    if (const operation_result size = check_image_size(width, height, loaded_channels_of(channels));
        !size.ok())
        return size;
    header = image_header{width, height, channels};
    if (scope == check_scope::header) return succeeded();
    uint64_t before_pixels = 18 + id_length;
    uint64_t pixel_bytes = static_cast<uint64_t>(channels);
    if (indexed) {
        if (palette_length == 0) return damaged_file("the Targa palette is empty");
        before_pixels +=
            palette_start + uint64_t{palette_length} * (five_bit_colour ? 2 : channels);
        pixel_bytes = bits == 8 ? 1 : 2;
    } else if (five_bit_colour) {
        pixel_bytes = 2;
    }
    const uint64_t pixels = width * height;
    // A run-length packet is a byte and at least one pixel, and makes at most 128 pixels.
    const uint64_t needed =
        run_length ? ceil_div(pixels, 128) * (1 + pixel_bytes) : pixels * pixel_bytes;
    if (source.size < before_pixels || source.size - before_pixels < needed)
        return truncated_file();
    return succeeded();
}

// --- Photoshop: the merged image, raw or run-length planes ---

operation_result check_psd(byte_source& source, check_scope scope, image_header& header) {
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
    if (const operation_result size = check_image_size(width, height, 4); !size.ok()) return size;
    header = image_header{width, height, 4};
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

// --- Softimage PIC: every row walked as the decoder walks it ---

struct pic_packet {
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t channel = 0;
};

int channel_bytes(uint32_t channel) {
    int count = 0;
    for (uint32_t mask = 0x80; mask > 0x08; mask >>= 1) count += (channel & mask) != 0;
    return count;
}

// One value of the packet's channels; false when the file ends first.
bool skip_pic_value(source_cursor& cursor, uint32_t channel) {
    for (int i = channel_bytes(channel); i > 0; --i) {
        if (at_end(cursor)) return false;
        next_u8(cursor);
    }
    return true;
}

operation_result check_pic(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 92);
    const uint64_t width = next_u16_be(cursor);
    const uint64_t height = next_u16_be(cursor);
    if (at_end(cursor)) return truncated_file();
    skip_bytes(cursor, 8);
    pic_packet packets[10];
    int packet_count = 0;
    uint32_t all_channels = 0;
    bool chained = true;
    while (chained) {
        if (packet_count == 10) return damaged_file("the PIC file has too many packets");
        pic_packet& packet = packets[packet_count++];
        chained = next_u8(cursor) != 0;
        packet.size = next_u8(cursor);
        packet.type = next_u8(cursor);
        packet.channel = next_u8(cursor);
        all_channels |= packet.channel;
        if (at_end(cursor)) return truncated_file();
        // The decoder would fill the whole image before refusing these.
        if (packet.size != 8)
            return failed(result_code::unsupported_image,
                          "PIC files with other than 8 bits per sample are not supported");
    }
    if ((all_channels & 0xF0) == 0) return damaged_file("the PIC file holds no channel");
    const int channels = (all_channels & 0x10) != 0 ? 4 : 3;
    if (const operation_result size = check_image_size(width, height, channels); !size.ok())
        return size;
    header = image_header{width, height, channels};
    if (scope == check_scope::header) return succeeded();
    for (uint64_t y = 0; y < height; ++y) {
        for (int p = 0; p < packet_count; ++p) {
            const pic_packet& packet = packets[p];
            switch (packet.type) {
                case 0: {
                    const uint64_t row = width * channel_bytes(packet.channel);
                    if (bytes_left(cursor) < row) return truncated_file();
                    skip_bytes(cursor, row);
                    break;
                }
                case 1: {
                    uint64_t left = width;
                    while (left > 0) {
                        uint64_t count = next_u8(cursor);
                        if (at_end(cursor)) return truncated_file();
                        if (count > left) count = left;
                        if (!skip_pic_value(cursor, packet.channel)) return truncated_file();
                        left -= count;
                    }
                    break;
                }
                case 2: {
                    uint64_t left = width;
                    while (left > 0) {
                        uint64_t count = next_u8(cursor);
                        if (at_end(cursor)) return truncated_file();
                        if (count >= 128) {
                            count = count == 128 ? next_u16_be(cursor) : count - 127;
                            if (count > left) return damaged_file("a PIC run passes its row");
                            if (!skip_pic_value(cursor, packet.channel)) return truncated_file();
                        } else {
                            ++count;
                            if (count > left) return damaged_file("a PIC run passes its row");
                            for (uint64_t i = 0; i < count; ++i)
                                if (!skip_pic_value(cursor, packet.channel))
                                    return truncated_file();
                        }
                        left -= count;
                    }
                    break;
                }
                default:
                    return damaged_file("a PIC packet has an unknown kind");
            }
        }
    }
    return succeeded();
}

// --- PPM and PGM: the header read as the decoder reads it ---

bool is_pnm_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

operation_result check_pnm(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    next_u8(cursor);
    const int channels = next_u8(cursor) == '6' ? 3 : 1;
    int c = static_cast<int>(next_u8(cursor));
    auto skip_space = [&] {
        for (;;) {
            while (!at_end(cursor) && is_pnm_space(c)) c = static_cast<int>(next_u8(cursor));
            if (at_end(cursor) || c != '#') break;
            while (!at_end(cursor) && c != '\n' && c != '\r') c = static_cast<int>(next_u8(cursor));
        }
    };
    // Numbers are capped well above any size taken, so that none overflows.
    auto read_number = [&] {
        uint64_t value = 0;
        while (!at_end(cursor) && c >= '0' && c <= '9') {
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
    if (largest_value > 255)
        return failed(result_code::unsupported_image,
                      "PPM and PGM files with more than 8 bits per sample are not supported");
    if (const operation_result size = check_image_size(width, height, loaded_channels_of(channels));
        !size.ok())
        return size;
    header = image_header{width, height, channels};
    if (scope == check_scope::header) return succeeded();
    if (bytes_left(cursor) < width * height * channels) return truncated_file();
    return succeeded();
}

// --- Radiance HDR: the header, then every row walked as the decoder walks it ---

// One header line as the decoder reads and compares it (at most 1023
// characters kept).
std::string hdr_token(source_cursor& cursor) {
    std::string token;
    int c = static_cast<int>(next_u8(cursor));
    while (!at_end(cursor) && c != '\n') {
        token += static_cast<char>(c);
        if (token.size() == 1023) {
            while (!at_end(cursor) && next_u8(cursor) != '\n') {
            }
            break;
        }
        c = static_cast<int>(next_u8(cursor));
    }
    // The decoder compares lines as C strings: a line ends at its first NUL.
    return std::string(token.c_str());
}

operation_result check_hdr(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    hdr_token(cursor);  // the signature, already matched
    bool known_format = false;
    for (;;) {
        const std::string token = hdr_token(cursor);
        if (token.empty()) break;
        if (token == "FORMAT=32-bit_rle_rgbe") known_format = true;
    }
    if (!known_format) return succeeded();  // the decoder refuses it
    const std::string sizes = hdr_token(cursor);
    if (sizes.compare(0, 3, "-Y ") != 0) return succeeded();  // the decoder refuses it
    const char* text = sizes.c_str() + 3;
    char* end = nullptr;
    const long long height = std::strtoll(text, &end, 10);
    text = end;
    while (*text == ' ') ++text;
    if (std::strncmp(text, "+X ", 3) != 0) return succeeded();  // the decoder refuses it
    const long long width = std::strtoll(text + 3, nullptr, 10);
    if (width < 0 || height < 0) return damaged_file("the Radiance image has a negative size");
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    if (const operation_result size = check_image_size(w, h, 3); !size.ok()) return size;
    header = image_header{w, h, 3};
    if (scope == check_scope::header) return succeeded();
    const uint64_t pixels = w * h;
    if (w < 8 || w >= 32768) {
        if (bytes_left(cursor) < pixels * 4) return truncated_file();
        return succeeded();
    }
    for (uint64_t y = 0; y < h; ++y) {
        const uint32_t c1 = next_u8(cursor);
        const uint32_t c2 = next_u8(cursor);
        uint32_t length = next_u8(cursor);
        if (c1 != 2 || c2 != 2 || (length & 0x80) != 0) {
            // Not run-length: the decoder reads the rest of the image flat,
            // from this pixel on, as pixels 1 onwards of the whole image.
            next_u8(cursor);
            if (cursor.past_end || bytes_left(cursor) < (pixels - 1) * 4) return truncated_file();
            return succeeded();
        }
        length = (length << 8) | next_u8(cursor);
        if (cursor.past_end) return truncated_file();
        if (length != w) return damaged_file("a Radiance row has the wrong length");
        for (int plane = 0; plane < 4; ++plane) {
            uint64_t x = 0;
            while (x < w) {
                uint32_t count = next_u8(cursor);
                if (cursor.past_end) return truncated_file();
                const bool run = count > 128;
                if (run) count -= 128;
                if (count > w - x) return damaged_file("a Radiance run passes its row");
                skip_bytes(cursor, run ? 1 : count);
                if (cursor.past_end) return truncated_file();
                x += count;
            }
        }
    }
    return succeeded();
}

// --- JPEG: the segments and scans walked as the decoder walks them ---

constexpr int no_marker = 0xFF;

int next_marker(source_cursor& cursor) {
    uint32_t byte = next_u8(cursor);
    if (byte != 0xFF) return no_marker;
    while (byte == 0xFF && !cursor.past_end) byte = next_u8(cursor);
    return static_cast<int>(byte);
}

// Moves the cursor to the next `value` at or after it; false, at the end,
// when there is none.
bool skip_to_byte(source_cursor& cursor, uint8_t value) {
    cursor.position = find_byte(*cursor.source, cursor.position, value);
    if (cursor.position < cursor.source->size) return true;
    cursor.past_end = true;
    return false;
}

bool is_frame_marker(int marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }

// What the walk has met so far: the tables defined (a bit for each id), the
// frame, and the entropy-coded bytes of the scans.
struct jpeg_walk {
    uint32_t dc_tables = 0;
    uint32_t ac_tables = 0;
    uint32_t quantisation_tables = 0;
    bool frame_seen = false;
    bool progressive = false;
    uint64_t width = 0, height = 0;
    uint32_t component_count = 0;
    uint32_t component_id[4] = {};
    uint32_t horizontal[4] = {}, vertical[4] = {};
    uint32_t quantisation_table[4] = {};
    uint64_t scan_count = 0;
    uint64_t entropy_bytes = 0;
};

// How a segment's walk ends: on to the next, or where the decoder refuses
// the file on its own (what came before it is still held to the bounds).
enum class segment_walk { next, decoder_stops };

operation_result walk_huffman_tables(source_cursor& cursor, jpeg_walk& walk, segment_walk& step) {
    int64_t left = static_cast<int64_t>(next_u16_be(cursor)) - 2;
    while (left > 0 && !cursor.past_end) {
        const uint32_t kind = next_u8(cursor);
        if ((kind >> 4) > 1 || (kind & 15) > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        uint32_t codes = 0;
        // Canonical codes of each length follow the shorter ones: the codes
        // in use, counted in codes of the current length, never pass the
        // 2^length the length holds (else they index past the table).
        uint64_t in_use = 0;
        bool fits = true;
        for (int length = 1; length <= 16; ++length) {
            const uint32_t count = next_u8(cursor);
            codes += count;
            in_use = 2 * in_use + count;
            if (in_use > (uint64_t{1} << length)) fits = false;
        }
        if (cursor.past_end) return truncated_file();
        if (codes > 256) return damaged_file("a JPEG Huffman table has more than 256 codes");
        if (!fits)
            return damaged_file("a JPEG Huffman table has more codes than its code lengths allow");
        skip_bytes(cursor, codes);
        if (cursor.past_end) return truncated_file();
        left -= 17 + static_cast<int64_t>(codes);
        (kind >> 4 == 0 ? walk.dc_tables : walk.ac_tables) |= 1u << (kind & 15);
    }
    if (cursor.past_end) return truncated_file();
    if (left != 0) step = segment_walk::decoder_stops;
    return succeeded();
}

operation_result walk_quantisation_tables(source_cursor& cursor, jpeg_walk& walk,
                                          segment_walk& step) {
    int64_t left = static_cast<int64_t>(next_u16_be(cursor)) - 2;
    while (left > 0 && !cursor.past_end) {
        const uint32_t kind = next_u8(cursor);
        const uint32_t precision = kind >> 4;
        if (precision > 1 || (kind & 15) > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        skip_bytes(cursor, precision == 1 ? 128 : 64);
        left -= precision == 1 ? 129 : 65;
        walk.quantisation_tables |= 1u << (kind & 15);
    }
    if (cursor.past_end) return truncated_file();
    if (left != 0) step = segment_walk::decoder_stops;
    return succeeded();
}

// The frame header: sizes, and each component's sampling and quantisation table.
operation_result walk_frame(source_cursor& cursor, int marker, jpeg_walk& walk,
                            segment_walk& step) {
    const uint32_t frame_length = next_u16_be(cursor);
    const uint32_t precision = next_u8(cursor);
    walk.height = next_u16_be(cursor);
    walk.width = next_u16_be(cursor);
    if (cursor.past_end) return truncated_file();
    if (frame_length < 11 || precision != 8 || walk.height == 0 || walk.width == 0) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    if (const operation_result size = check_image_size(walk.width, walk.height, 3); !size.ok())
        return size;
    walk.component_count = next_u8(cursor);
    if ((walk.component_count != 1 && walk.component_count != 3 && walk.component_count != 4) ||
        frame_length != 8 + 3 * walk.component_count) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    uint32_t most_horizontal = 1, most_vertical = 1;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        walk.component_id[i] = next_u8(cursor);
        const uint32_t sampling = next_u8(cursor);
        walk.quantisation_table[i] = next_u8(cursor);
        walk.horizontal[i] = sampling >> 4;
        walk.vertical[i] = sampling & 15;
        if (walk.horizontal[i] == 0 || walk.horizontal[i] > 4 || walk.vertical[i] == 0 ||
            walk.vertical[i] > 4 || walk.quantisation_table[i] > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        if (walk.horizontal[i] > most_horizontal) most_horizontal = walk.horizontal[i];
        if (walk.vertical[i] > most_vertical) most_vertical = walk.vertical[i];
    }
    if (cursor.past_end) return truncated_file();
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        if (most_horizontal % walk.horizontal[i] != 0 || most_vertical % walk.vertical[i] != 0) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
    }
    walk.frame_seen = true;
    walk.progressive = marker == 0xC2;
    return succeeded();
}

// A scan header, checked for the tables its coding uses, then its
// entropy-coded data counted up to the marker that ends it; the cursor is
// left after that marker, whose kind is put in `marker` (no_marker when the
// file ends first).
operation_result walk_scan(source_cursor& cursor, jpeg_walk& walk, int& marker,
                           segment_walk& step) {
    const uint32_t length = next_u16_be(cursor);
    const uint32_t count = next_u8(cursor);
    if (count < 1 || count > 4 || count > walk.component_count || length != 6 + 2 * count) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    uint32_t component[4] = {}, dc_table[4] = {}, ac_table[4] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = next_u8(cursor);
        const uint32_t tables = next_u8(cursor);
        uint32_t which = 0;
        while (which < walk.component_count && walk.component_id[which] != id) ++which;
        dc_table[i] = tables >> 4;
        ac_table[i] = tables & 15;
        if (which == walk.component_count || dc_table[i] > 3 || ac_table[i] > 3) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        component[i] = which;
    }
    const uint32_t spectrum_start = next_u8(cursor);
    const uint32_t spectrum_end = next_u8(cursor);
    const uint32_t approximation = next_u8(cursor);
    const uint32_t approximation_high = approximation >> 4;
    const uint32_t approximation_low = approximation & 15;
    if (cursor.past_end) return truncated_file();
    bool uses_dc = true, uses_ac = true;
    if (!walk.progressive && (spectrum_start != 0 || approximation != 0)) {
        step = segment_walk::decoder_stops;
        return succeeded();
    }
    if (walk.progressive) {
        // A progressive scan codes either DC (one pass of it: the first takes
        // the DC tables, a refinement none) or a band of AC of one component.
        if (spectrum_start > 63 || spectrum_end > 63 || spectrum_start > spectrum_end ||
            approximation_high > 13 || approximation_low > 13 ||
            (spectrum_start == 0) != (spectrum_end == 0) || (count > 1 && spectrum_start != 0)) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        uses_dc = spectrum_start == 0 && approximation_high == 0;
        uses_ac = spectrum_start != 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if ((uses_dc && (walk.dc_tables & (1u << dc_table[i])) == 0) ||
            (uses_ac && (walk.ac_tables & (1u << ac_table[i])) == 0))
            return damaged_file("a JPEG scan uses a Huffman table that is not defined before it");
        if ((walk.quantisation_tables & (1u << walk.quantisation_table[component[i]])) == 0)
            return damaged_file(
                "a JPEG scan uses a quantisation table that is not defined before it");
    }
    ++walk.scan_count;
    // Entropy-coded data runs to the next marker that is not a restart; a
    // zero after 0xFF stuffs it, and fill bytes before a marker count for nothing.
    for (;;) {
        const uint64_t run_start = cursor.position;
        if (!skip_to_byte(cursor, 0xFF)) {
            walk.entropy_bytes += cursor.source->size - run_start;
            marker = no_marker;
            return succeeded();
        }
        walk.entropy_bytes += cursor.position - run_start;
        next_u8(cursor);
        uint32_t byte = next_u8(cursor);
        while (byte == 0xFF && !cursor.past_end) byte = next_u8(cursor);
        if (cursor.past_end) {
            marker = no_marker;
            return succeeded();
        }
        if (byte == 0) {
            ++walk.entropy_bytes;
        } else if (byte < 0xD0 || byte > 0xD7) {
            marker = static_cast<int>(byte);
            return succeeded();
        }
    }
}

// Walks one segment other than a frame or a scan.
operation_result walk_jpeg_segment(source_cursor& cursor, int marker, jpeg_walk& walk,
                                   segment_walk& step) {
    if (marker == 0xC4) return walk_huffman_tables(cursor, walk, step);
    if (marker == 0xDB) return walk_quantisation_tables(cursor, walk, step);
    if (marker == 0xDD) {
        // A restart interval: a length of 4 and the interval.
        if (next_u16_be(cursor) != 4) step = segment_walk::decoder_stops;
        skip_bytes(cursor, 2);
        if (cursor.past_end) return truncated_file();
        return succeeded();
    }
    if (marker == 0xDC && walk.frame_seen) {
        // A height given after the first scan: the decoder takes only the frame's.
        const uint32_t length = next_u16_be(cursor);
        const uint32_t height = next_u16_be(cursor);
        if (cursor.past_end) return truncated_file();
        if (length != 4 || height != walk.height) step = segment_walk::decoder_stops;
        return succeeded();
    }
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
        const uint32_t length = next_u16_be(cursor);
        if (length < 2) {
            step = segment_walk::decoder_stops;
            return succeeded();
        }
        skip_bytes(cursor, length - 2);
        if (cursor.past_end) return truncated_file();
        return succeeded();
    }
    step = segment_walk::decoder_stops;  // a marker the decoder does not know here
    return succeeded();
}

// Sequential coding spends at least a bit on each block's DC difference and
// one on its end of block: a component coded in full takes a byte per four
// blocks. Progressive coding spends at least a bit on each block's DC in its
// first scan: a byte per eight blocks. Only entropy-coded data counts (not
// comments, other segments or restart markers); no scan at all leaves the
// image without data.
operation_result check_jpeg_data(const jpeg_walk& walk) {
    if (!walk.frame_seen) return succeeded();
    if (walk.scan_count == 0) return truncated_file();
    uint32_t most_horizontal = 1, most_vertical = 1;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        if (walk.horizontal[i] > most_horizontal) most_horizontal = walk.horizontal[i];
        if (walk.vertical[i] > most_vertical) most_vertical = walk.vertical[i];
    }
    uint64_t fewest_blocks = UINT64_MAX;
    for (uint32_t i = 0; i < walk.component_count; ++i) {
        const uint64_t columns = ceil_div(walk.width * walk.horizontal[i], most_horizontal);
        const uint64_t rows = ceil_div(walk.height * walk.vertical[i], most_vertical);
        const uint64_t blocks = ceil_div(columns, 8) * ceil_div(rows, 8);
        if (blocks < fewest_blocks) fewest_blocks = blocks;
    }
    if (walk.entropy_bytes < ceil_div(fewest_blocks, walk.progressive ? 8 : 4))
        return truncated_file();
    return succeeded();
}

operation_result check_jpeg(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    next_marker(cursor);  // start of image, already matched
    jpeg_walk walk;
    segment_walk step = segment_walk::next;
    // Before the frame the decoder passes over bytes between segments.
    int marker = next_marker(cursor);
    if (at_end(cursor)) return truncated_file();
    if (marker == no_marker) return succeeded();  // the decoder expects a marker here
    while (!is_frame_marker(marker)) {
        if (at_end(cursor)) return truncated_file();
        if (marker != no_marker) {
            if (marker == 0xDA || marker == 0xD9) return succeeded();  // the decoder refuses it
            if (const operation_result segment = walk_jpeg_segment(cursor, marker, walk, step);
                !segment.ok())
                return segment;
            if (step == segment_walk::decoder_stops) return succeeded();
        }
        marker = next_marker(cursor);
    }
    if (const operation_result frame = walk_frame(cursor, marker, walk, step); !frame.ok())
        return frame;
    if (step == segment_walk::decoder_stops) return succeeded();
    header = image_header{walk.width, walk.height, walk.component_count == 1 ? 1 : 3};
    if (scope == check_scope::header) return succeeded();
    // After the frame: scans, and segments between them, up to the end of image.
    marker = next_marker(cursor);
    while (marker != 0xD9) {
        if (cursor.past_end) return truncated_file();
        if (marker == no_marker) {
            // The file ends in the open, or a segment is followed by no marker.
            if (at_end(cursor)) return truncated_file();
            step = segment_walk::decoder_stops;  // the decoder expects a marker here
            break;
        }
        if (marker == 0xDA) {
            if (const operation_result scan = walk_scan(cursor, walk, marker, step); !scan.ok())
                return scan;
            if (step == segment_walk::decoder_stops) break;
            if (marker == no_marker) return truncated_file();  // the last scan is cut
            continue;
        }
        if (const operation_result segment = walk_jpeg_segment(cursor, marker, walk, step);
            !segment.ok())
            return segment;
        if (step == segment_walk::decoder_stops) break;
        marker = next_marker(cursor);
    }
    // Where the decoder stops on its own before any scan, it decodes nothing.
    if (step == segment_walk::decoder_stops && walk.scan_count == 0) return succeeded();
    return check_jpeg_data(walk);
}

// --- GIF: the screen size ---

operation_result check_gif(byte_source& source, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 6);
    const uint64_t width = next_u16_le(cursor);
    const uint64_t height = next_u16_le(cursor);
    if (cursor.past_end) return truncated_file();
    if (const operation_result size = check_image_size(width, height, 4); !size.ok()) return size;
    header = image_header{width, height, 4};
    return succeeded();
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

operation_result check_image_size(uint64_t width, uint64_t height, int loaded_channels) {
    if (width == 0 || height == 0)
        return failed(result_code::damaged, "the image has no pixels (zero width or height)");
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > largest_side || height > largest_side)
        return failed(result_code::too_large, "the image is too large (" + size +
                                                  " pixels; at most 16777216 a side are taken)");
    if (width * height * static_cast<uint64_t>(loaded_channels) > largest_image_samples)
        return failed(result_code::too_large,
                      "the image is too large (" + size +
                          " pixels; a composite holds at most 2 GiB of samples)");
    return succeeded();
}

namespace {

operation_result check_kind(byte_source& source, image_kind kind, check_scope scope,
                            image_header& header) {
    switch (kind) {
        case image_kind::png:
            return check_png_chunks(source, scope, header);
        case image_kind::bmp:
            return check_bmp(source, scope, header);
        case image_kind::gif:
            return check_gif(source, header);
        case image_kind::psd:
            return check_psd(source, scope, header);
        case image_kind::pic:
            return check_pic(source, scope, header);
        case image_kind::jpeg:
            return check_jpeg(source, scope, header);
        case image_kind::pnm:
            return check_pnm(source, scope, header);
        case image_kind::hdr:
            return check_hdr(source, scope, header);
        case image_kind::tga:
            return check_tga(source, scope, header);
        case image_kind::unknown:
            break;
    }
    return failed(result_code::not_an_image, "not an image format that can be read");
}

}  // namespace

operation_result check_image_header(byte_source& source, image_kind kind) {
    image_header header;
    return check_kind(source, kind, check_scope::whole_file, header);
}

operation_result read_image_header(byte_source& source, image_kind kind, image_header& header) {
    header = image_header{};
    operation_result result = check_kind(source, kind, check_scope::header, header);
    if (!result.ok()) header = image_header{};
    return result;
}
