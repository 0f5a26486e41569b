/*
 * Walks a PNG file chunk by chunk, checking each checksum before acting on the chunk's type, and
 * gathers the size, colour type, transparency and total of image data on the way. After the walk
 * these give the size check, the header record and a test of whether the compressed data could
 * ever unpack to the pixels stated. Where the decoder would refuse the file itself, the check
 * returns success with the header record unfilled, so success alone does not mean that a size was
 * found.
 */
#include "io/decode/png_chunk_check.h"

#include <array>
#include <cstdint>
#include <string>

#include "io/checksums.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

// Packs the letters with the first in the top byte, matching a type read by next_u32_be; IHDR
// becomes 0x49484452. The casts to uint8_t keep a negative char from spreading its sign into the
// higher bits.
constexpr uint32_t chunk_type(char a, char b, char c, char d) {
    return (uint32_t{static_cast<uint8_t>(a)} << 24) | (uint32_t{static_cast<uint8_t>(b)} << 16) |
           (uint32_t{static_cast<uint8_t>(c)} << 8) | uint32_t{static_cast<uint8_t>(d)};
}

// Undoes chunk_type for messages. The type comes straight from the file, so bytes outside
// printable ASCII become '?'.
std::string type_name(uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((type >> shift) & 0xFF);
        name += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name;
}

// Samples per pixel of a PNG colour type before any palette lookup.
uint64_t samples_per_pixel(uint32_t colour_type) {
    switch (colour_type) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            // 0 marks an unknown colour type, which the caller leaves to the decoder.
            return 0;
    }
}

// Deflate makes at most 258 bytes from two bits.
constexpr uint64_t deflate_largest_ratio = 1032;

}  // namespace

operation_result check_png_chunks(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 8);
    uint64_t width = 0, height = 0;
    uint32_t bit_depth = 0, colour_type = 0;
    bool header_seen = false, transparency = false;
    uint64_t image_data_bytes = 0;
    // Chunk data passes through this 64 KiB block piece by piece, so memory use does not grow with
    // the length a chunk states.
    std::array<uint8_t, 1 << 16> block{};
    for (;;) {
        if (bytes_left(cursor) < 8) return failed(result_code::truncated, "the file is truncated");
        const uint32_t length = next_u32_be(cursor);
        const uint32_t type = next_u32_be(cursor);
        if (length > 0x7FFFFFFF)
            return failed(result_code::damaged,
                          "the file is damaged: a PNG chunk is longer than any file");
        // The 4 bytes are the stored checksum. The length is widened first so that the sum is made
        // in 64 bits.
        if (bytes_left(cursor) < uint64_t{length} + 4)
            return failed(result_code::truncated, "the file is truncated");
        // The checksum covers the type and the data.
        uint8_t type_bytes[4] = {static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16),
                                 static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
        uint32_t crc = update_crc32(0, type_bytes, 4);
        const uint64_t data_start = cursor.position;
        for (uint64_t done = 0; done < length;) {
            const size_t take =
                length - done < block.size() ? static_cast<size_t>(length - done) : block.size();
            if (read_source(source, data_start + done, block.data(), take) != take)
                return failed(result_code::truncated, "the file is truncated");
            // Only the first piece can hold the header fields, and 13 bytes are needed for a full
            // header chunk. The top byte of each size is widened before its shift, since 128 or
            // more shifted by 24 would not fit an int.
            if (done == 0 && type == chunk_type('I', 'H', 'D', 'R') && take >= 13) {
                width = (uint64_t{block[0]} << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
                height = (uint64_t{block[4]} << 24) | (block[5] << 16) | (block[6] << 8) | block[7];
                bit_depth = block[8];
                colour_type = block[9];
            }
            crc = update_crc32(crc, block.data(), take);
            done += take;
        }
        // read_source is given its own offsets, so the cursor is moved past the data here to reach
        // the stored checksum.
        cursor.position = data_start + length;
        const uint32_t stored_crc = next_u32_be(cursor);
        if (crc != stored_crc)
            return failed(result_code::damaged, "the file is damaged: the checksum of its " +
                                                    type_name(type) + " chunk does not match");
        if (scope == check_scope::header) {
            // The decoder takes only a header chunk first.
            if (type != chunk_type('I', 'H', 'D', 'R') || length != 13) return succeeded();
            header_seen = true;
            break;
        }
        if (type == chunk_type('I', 'H', 'D', 'R')) {
            if (header_seen || length != 13) return succeeded();  // the decoder refuses it
            header_seen = true;
        } else if (type == chunk_type('t', 'R', 'N', 'S')) {
            transparency = true;
        } else if (type == chunk_type('I', 'D', 'A', 'T')) {
            // The decoder copies an empty first data chunk into a block it has
            // not yet made.
            if (length == 0 && image_data_bytes == 0)
                return failed(result_code::unsupported_image,
                              "PNG files whose first image data chunk is empty are not supported");
            // The running total includes this chunk, so the test above for 0 catches empty chunks
            // only until some data has been met. Keeping the total under 2 GiB also keeps its
            // product with the deflate ratio far inside 64 bits.
            image_data_bytes += length;
            if (image_data_bytes > 0x7FFFFFFF)
                return failed(result_code::too_large, "the image data passes 2 GiB");
        } else if (type == chunk_type('I', 'E', 'N', 'D')) {
            break;
        }
    }
    if (!header_seen || samples_per_pixel(colour_type) == 0) return succeeded();
    const bool alpha = colour_type == 4 || colour_type == 6 || transparency;
    // 16-bit samples are loaded as they are; every other depth as bytes.
    const int depth = bit_depth == 16 ? 16 : 8;
    // The size is checked for at least three channels, even for grey, whereas the header record
    // below states the file's own count.
    if (const operation_result size = check_image_size(width, height, alpha ? 4 : 3, depth);
        !size.ok())
        return size;
    // Palette entries are colours; a transparency chunk adds alpha.
    const int stored_channels =
        colour_type == 3 ? 3 : static_cast<int>(samples_per_pixel(colour_type));
    // Transparency adds a channel only to types without alpha: grey with tRNS gives 2, a palette
    // with tRNS gives 4, and type 6 stays at 4.
    header = image_header{
        width, height,
        stored_channels + (transparency && colour_type != 4 && colour_type != 6 ? 1 : 0), depth};
    if (scope == check_scope::header) return succeeded();
    // A lower bound, as row filter bytes and the padding of rows to whole bytes are left out. For
    // 1000 x 1000 pixels of 8-bit RGB it is 3,000,000 bytes: 2,903 bytes of image data allow
    // 2,999,992 and are refused, while 2,904 pass.
    const uint64_t least_raw_bytes =
        width * height * samples_per_pixel(colour_type) * bit_depth / 8;
    if (least_raw_bytes > image_data_bytes * deflate_largest_ratio + 4096)
        return failed(result_code::truncated,
                      "the file is truncated: its image data is far too short for " +
                          std::to_string(width) + " x " + std::to_string(height) + " pixels");
    return succeeded();
}

}  // namespace quillfen
