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
#include <span>

#include "core/malloc_block.h"
#include "io/encode/deflate/deflate_matchfinder.h"

namespace quillfen {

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

class deflate_compressor;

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

// Gives the compressor the stored bound of its input (io/stored_bound.h), or
// none (null): once `bound` points somewhere, under
// deflate_limit::stored_length it is asked at every multiple of
// stored_bound_step whether the stored form is proven. `bound` must outlive
// the calls to deflate_available.
void use_stored_bound(deflate_compressor& compressor, const std::atomic<const uint64_t*>* bound);

// The next input position to code.
uint64_t deflate_position(const deflate_compressor& compressor);

// The bits of the compressed block written so far, its header included; once
// it is coded to its end, the whole block to its end code (padding not
// included).
uint64_t deflate_bits_written(const deflate_compressor& compressor);

// Whether the whole input is coded, or the stored form chosen.
bool deflate_finished(const deflate_compressor& compressor);

// Whether the stream is the stored form of the input.
bool deflate_is_stored(const deflate_compressor& compressor);

// The input given to begin_deflate.
std::span<const uint8_t> deflate_input(const deflate_compressor& compressor);

// The whole bytes of the compressed block written so far: once finished and
// not stored, the block, padded to a byte.
std::span<const uint8_t> deflate_block(const deflate_compressor& compressor);

// The compressor between calls: all its state, in one place. The hot loop
// copies it to locals once a call and back at the end. Move-only.
class deflate_compressor {
public:
    friend bool begin_deflate(deflate_compressor& compressor, const uint8_t* input, uint64_t size,
                              deflate_limit limit);
    friend void deflate_available(deflate_compressor& compressor, uint64_t available);
    friend void use_stored_bound(deflate_compressor& compressor,
                                 const std::atomic<const uint64_t*>* bound);
    friend uint64_t deflate_position(const deflate_compressor& compressor);
    friend uint64_t deflate_bits_written(const deflate_compressor& compressor);
    friend bool deflate_finished(const deflate_compressor& compressor);
    friend bool deflate_is_stored(const deflate_compressor& compressor);
    friend std::span<const uint8_t> deflate_input(const deflate_compressor& compressor);
    friend std::span<const uint8_t> deflate_block(const deflate_compressor& compressor);

private:
    matchfinder finder;
    malloc_block<uint8_t> output;  // the compressed block
    uint64_t output_limit = 0;     // the search stops past this many bytes
    bool stops_at_stored = true;   // deflate_limit::stored_length
    const uint8_t* input = nullptr;
    uint64_t input_size = 0;
    uint64_t position = 0;       // next input byte to code
    uint64_t output_length = 0;  // whole bytes of `output` written
    uint64_t bit_buffer = 0;     // bits not yet written, lowest first
    unsigned bit_count = 0;
    uint64_t block_bits = 0;  // once coded to its end: the block's bits, end code included
    bool finished = false;    // the whole input is coded, or the stored form chosen
    bool stored = false;      // the stream is the stored form
    const std::atomic<const uint64_t*>* stored_bound = nullptr;  // see use_stored_bound
    uint64_t next_bound_check = 0;
};

inline uint64_t deflate_position(const deflate_compressor& compressor) {
    return compressor.position;
}

inline uint64_t deflate_bits_written(const deflate_compressor& compressor) {
    return compressor.block_bits != 0 ? compressor.block_bits
                                      : 8 * compressor.output_length + compressor.bit_count;
}

inline bool deflate_finished(const deflate_compressor& compressor) { return compressor.finished; }

inline bool deflate_is_stored(const deflate_compressor& compressor) { return compressor.stored; }

inline std::span<const uint8_t> deflate_input(const deflate_compressor& compressor) {
    return {compressor.input, static_cast<size_t>(compressor.input_size)};
}

inline std::span<const uint8_t> deflate_block(const deflate_compressor& compressor) {
    return {compressor.output.get(), static_cast<size_t>(compressor.output_length)};
}

}  // namespace quillfen
