/*
 * Frames the compressor's result as a zlib stream. The length function and the writer both branch
 * on deflate_is_stored, so the length worked out beforehand and the bytes handed to the sink
 * follow the same choice of form.
 */
#include "io/encode/deflate/zlib_stream.h"

#include <algorithm>
#include <span>

namespace quillfen {

namespace {

// Read as one big-endian number, the two bytes must be a multiple of 31: 0x785e is 30814, or 31 x
// 994.
constexpr uint8_t zlib_header[2] = {0x78, 0x5e};

}  // namespace

uint64_t zlib_stream_length(const deflate_compressor& compressor) {
    const uint64_t block = deflate_is_stored(compressor)
                               ? stored_deflate_length(deflate_input(compressor).size())
                               : deflate_block(compressor).size();
    return sizeof(zlib_header) + block + 4;
}

void write_zlib_stream(const deflate_compressor& compressor, uint32_t adler,
                       const byte_sink& sink) {
    sink(zlib_header, sizeof(zlib_header));
    const std::span<const uint8_t> input = deflate_input(compressor);
    if (!deflate_is_stored(compressor)) {
        const std::span<const uint8_t> block = deflate_block(compressor);
        sink(block.data(), block.size());
    } else {
        const uint64_t size = input.size();
        for (uint64_t j = 0; j < size;) {
            const uint32_t length =
                static_cast<uint32_t>(std::min<uint64_t>(size - j, stored_block_length));
            // The first byte is 1 only when this block takes all that is left; the length and its
            // complement follow, low byte first. A last block of 5 bytes gives 01 05 00 fa ff.
            const uint8_t block[5] = {
                static_cast<uint8_t>(size - j == length), static_cast<uint8_t>(length),
                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                static_cast<uint8_t>(~length >> 8)};
            sink(block, 5);
            sink(input.data() + j, length);
            j += length;
        }
    }
    const uint8_t checksum[4] = {static_cast<uint8_t>(adler >> 24),
                                 static_cast<uint8_t>(adler >> 16),
                                 static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    sink(checksum, 4);
}

}  // namespace quillfen
