#pragma once

// The zlib stream of stb_image_write's compressor at quality 8 (its PNG
// default), byte for byte, from fixed tables: a compressor that can run over
// its input while the input is still being produced.
//
// The stream is stb's: one block of fixed Huffman codes whose matches come
// from a 3-byte hash into 16384 buckets, each keeping the newest 16 positions
// that were looked up through it (cut to the newest 8 when full), matches at
// most 258 bytes long and 32767 back, the newest of the longest winning,
// dropped for a literal when the next byte starts a longer one; or, when that
// block would be longer, the input in stored blocks of 32767 bytes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Length of the stored form of `size` bytes (zlib header and stored blocks of
// 32767 bytes, without the Adler-32): a compressed stream longer than this is
// replaced by it.
constexpr uint64_t stored_stream_length(uint64_t size) {
    return size + 2 + ((size + 32766) / 32767) * 5;
}

// Inputs longer than this are refused: the whole stream, Adler-32 included,
// then fits in a PNG chunk and in an int.
inline constexpr uint64_t largest_deflate_input = 0x7FF00000u;
static_assert(stored_stream_length(largest_deflate_input) + 4 <= 0x7FFFFFFFu);

// The compressor between calls. Owns its tables and output; move-only.
struct deflate_compressor {
    struct free_block {
        void operator()(void* block) const;
    };
    std::unique_ptr<uint8_t[], free_block> tables;  // the three below, in one block
    uint16_t* tags = nullptr;                       // per bucket slot: hash bits and epoch
    uint32_t* positions = nullptr;                  // per bucket slot, oldest first
    uint8_t* counts = nullptr;                      // positions held per bucket
    std::unique_ptr<uint8_t[], free_block> output;  // header and compressed block
    const uint8_t* input = nullptr;
    uint64_t input_size = 0;
    uint64_t position = 0;       // next input byte to code
    uint64_t output_length = 0;  // bytes of `output` written
    uint64_t bit_buffer = 0;     // bits not yet written, lowest first
    unsigned bit_count = 0;
    bool finished = false;  // the whole input is coded
    bool stored = false;    // the stream is the stored form
    // When set, and once it points somewhere: a lower bound on the bits the
    // rest of the input costs from each multiple of stored_bound_step (see
    // io/stored_bound.h), by which the stored form is chosen as soon as it
    // is certain.
    const std::atomic<const uint64_t*>* stored_bound = nullptr;
    uint64_t next_bound_check = 0;
};

// Prepares to compress `size` bytes at `input` (which must stay valid).
// Returns false, leaving `compressor` empty, when memory runs out or the input
// is longer than largest_deflate_input.
bool begin_deflate(deflate_compressor& compressor, const uint8_t* input, uint64_t size);

// Codes as much of the input as its first `available` bytes allow (all of it,
// and the stream is finished, when `available` is the whole size). Stops as
// soon as the compressed block passes the stored form's length, or the
// stored bound shows it will: the stream is then the stored form, and the
// rest of the input is not searched.
void deflate_available(deflate_compressor& compressor, uint64_t available);

// Length of the finished stream, the Adler-32 included.
uint64_t deflate_stream_length(const deflate_compressor& compressor);

// Hands the finished stream to `sink` in order, ending with `adler` (the
// Adler-32 of the whole input), big-endian. A stored stream is handed out
// straight from the input.
void write_deflate_stream(const deflate_compressor& compressor, uint32_t adler,
                          const std::function<void(const uint8_t* bytes, size_t size)>& sink);

// The whole stream of `size` bytes in memory, as stbi_zlib_compress makes it at
// quality 8. Empty when memory runs out or the input is too long.
std::string deflate_like_stb(const uint8_t* input, size_t size);

// The same stream, the stored form chosen early through the stored bound
// made beforehand from the byte `bound_from` on: for tests and measurements.
std::string deflate_like_stb_with_bound(const uint8_t* input, size_t size, size_t bound_from);
