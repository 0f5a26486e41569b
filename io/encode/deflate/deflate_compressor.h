#pragma once

// The deflate block of stb_image_write's compressor at quality 8 (its PNG
// default), byte for byte: a compressor that can run over its input while the
// input is still being produced.
//
// The block is stb's: one block of fixed Huffman codes whose matches come
// from stb's matchfinder (io/encode/deflate/deflate_matchfinder.h), the match dropped for a
// literal when the next byte starts a longer one, the last three bytes
// literals; or, when that block would be longer, the input in stored blocks
// of 32767 bytes. io/encode/deflate/zlib_stream.h frames it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/encode/deflate/deflate_matchfinder.h"

// Inputs longer than this are refused: the whole zlib stream, Adler-32
// included, then fits in a PNG chunk and in an int.
inline constexpr uint64_t largest_deflate_input = 0x7FF00000u;
static_assert(2 + stored_deflate_length(largest_deflate_input) + 4 <= 0x7FFFFFFFu);

// A position is coded once this many bytes from it on are available: a match
// reads at most 258 bytes on, the look at the next byte one more, its hash
// three past that.
inline constexpr uint64_t deflate_lookahead = longest_match + 4;

// Where the compressor gives up the search.
enum class deflate_limit {
    stored_length,  // as soon as the block is, or is proven to become, longer than the stored form
    none,           // never: the block is coded to its end (to measure it)
};

// The compressor between calls: all its state, in one place. The hot loop
// copies it to locals once a call and back at the end. Move-only.
struct deflate_compressor {
    struct free_block {
        void operator()(void* block) const;
    };
    matchfinder finder;
    std::unique_ptr<uint8_t[], free_block> output;  // the compressed block
    uint64_t output_limit = 0;                      // the search stops past this many bytes
    bool stops_at_stored = true;                    // deflate_limit::stored_length
    const uint8_t* input = nullptr;
    uint64_t input_size = 0;
    uint64_t position = 0;       // next input byte to code
    uint64_t output_length = 0;  // whole bytes of `output` written
    uint64_t bit_buffer = 0;     // bits not yet written, lowest first
    unsigned bit_count = 0;
    uint64_t block_bits = 0;  // once coded to its end: the block's bits, end code included
    bool finished = false;    // the whole input is coded, or the stored form chosen
    bool stored = false;      // the stream is the stored form
    // When set, and once it points somewhere: the stored bound of the input
    // (io/encode/deflate/stored_bound.h), asked at every multiple of stored_bound_step
    // whether the stored form is proven, under deflate_limit::stored_length.
    const std::atomic<const uint64_t*>* stored_bound = nullptr;
    uint64_t next_bound_check = 0;
};

// Prepares to compress `size` bytes at `input` (which must stay valid).
// Returns false, leaving `compressor` empty, when memory runs out or the input
// is longer than largest_deflate_input.
bool begin_deflate(deflate_compressor& compressor, const uint8_t* input, uint64_t size,
                   deflate_limit limit = deflate_limit::stored_length);

// Codes as much of the input as its first `available` bytes allow: every
// position up to the first at or past available - deflate_lookahead (all of
// it, and the stream is finished, when `available` is the whole size). Under
// deflate_limit::stored_length stops as soon as the compressed block passes
// the stored form's length, or the stored bound shows it will: the stream is
// then the stored form, and the rest of the input is not searched.
void deflate_available(deflate_compressor& compressor, uint64_t available);

// The next input position to code.
inline uint64_t deflate_position(const deflate_compressor& compressor) {
    return compressor.position;
}

// The bits of the compressed block written so far, its header included; once
// it is coded to its end, the whole block to its end code (padding not
// included).
inline uint64_t deflate_bits_written(const deflate_compressor& compressor) {
    return compressor.block_bits != 0 ? compressor.block_bits
                                      : 8 * compressor.output_length + compressor.bit_count;
}
