#pragma once

// A lower bound on the bits stb's compressor can spend on the input from a
// position to its end, whatever it has matched before: when the bits already
// written and this bound pass the stored form's length, the stream is the
// stored form and the rest of the input need not be searched.
//
// The bound is the cheapest path through what any parse could code, made
// more permissive wherever that is cheaper to know:
// - a literal costs its fixed code, 8 or 9 bits;
// - a match can start only where the three bytes there occurred in the 32767
//   before, costs at least a 7-bit length code and a 5-bit distance code with
//   the extra bits of the distance to the nearest such occurrence, and covers
//   a fourth and further bytes only while the four bytes ending at each
//   occurred in the window before (its length and its distance's continuity
//   are not required);
// - occurrences are found through tables of last positions by hash, where a
//   collision can only make a match look possible or nearer.
// Cut into chunks, each chunk's path ends free at its end, and the chunks
// after it add the least each can cost from wherever a match from before it
// may end (at most 257 bytes in). The bound may be made for the input from a
// chunk on only (the bound before it is 0): only what follows a position
// bounds what it costs.

#include <cstddef>
#include <cstdint>

#include "core/malloc_block.h"
#include "io/encode/deflate/deflate_constants.h"

namespace quillfen {

// The bound is known at every multiple of this many input bytes.
inline constexpr uint64_t stored_bound_step = uint64_t{1} << 16;

class stored_bound;

// Prepares the bound of `size` input bytes from the chunk that holds `from`
// on. False, leaving `bound` empty, when memory runs out.
bool begin_stored_bound(stored_bound& bound, uint64_t size, uint64_t from = 0);

// Makes the next chunk's part from the input, whose bytes from 32768 before
// the chunk to 3 past its end (or its end) must be there. True while chunks
// are left.
bool bound_next_chunk(stored_bound& bound, const uint8_t* input);

// The bound is made in chunks of this many bytes.
inline constexpr uint64_t stored_bound_chunk = uint64_t{1} << 18;

// Joins the chunks once all are made. Returns the bound at each multiple of
// stored_bound_step, in bits (the block's header and end code not included),
// valid while `bound` lives.
const uint64_t* finish_stored_bound(stored_bound& bound);

// The input's size given to begin_stored_bound.
uint64_t bound_input_size(const stored_bound& bound);

// The number of the chunk that bound_next_chunk makes next, counted from the
// input's start (chunks are made in order).
uint64_t next_chunk_to_bound(const stored_bound& bound);

// The bound under construction: tables and the chunks' results. Move-only.
class stored_bound {
public:
    friend bool begin_stored_bound(stored_bound& bound, uint64_t size, uint64_t from);
    friend bool bound_next_chunk(stored_bound& bound, const uint8_t* input);
    friend const uint64_t* finish_stored_bound(stored_bound& bound);
    friend uint64_t bound_input_size(const stored_bound& bound);
    friend uint64_t next_chunk_to_bound(const stored_bound& bound);

private:
    // Enters position `x` into the tables of last occurrences and returns its
    // info: what occurred at it within the window before.
    uint16_t enter_position(const uint8_t* input, uint64_t x);

    malloc_block<uint8_t> block;      // everything below, in one allocation
    uint32_t* last_three = nullptr;   // per hash of three bytes: last position + 32768
    uint32_t* last_four = nullptr;    // per hash of four bytes: the same
    uint16_t* info = nullptr;         // per position of a chunk: what may start there
    uint64_t* chunk_least = nullptr;  // per chunk: its least cost from where it can be entered
    uint64_t* bits_from = nullptr;    // per step: the bound (chunk's own part until finished)
    uint64_t size = 0;
    uint64_t first_chunk = 0;
    uint64_t next_chunk = 0;  // chunks are made in order
};

inline uint64_t bound_input_size(const stored_bound& bound) { return bound.size; }

inline uint64_t next_chunk_to_bound(const stored_bound& bound) { return bound.next_chunk; }

// The least bits the fixed block can still spend from input position
// `position` on, its end code not included, by the finished bound
// `bits_from`: the bound at the step before `position` less a literal's
// most for each byte between (the same chunk of the bound holds both).
inline uint64_t least_bits_from(const uint64_t* bits_from, uint64_t position) {
    const uint64_t step = position / stored_bound_step;
    const uint64_t bound = bits_from[step];
    const uint64_t slack = uint64_t{9} * (position - step * stored_bound_step);
    return bound > slack ? bound - slack : 0;
}

// The one question the compressor asks of the bound: with `bits_written`
// bits of the fixed block written (its header included) when it reaches input
// position `position` of `size`, is the block proven to end longer than the
// stored form of the input? The block's bytes are its bits rounded up, so it
// is longer exactly when its bits pass eight times the stored length; the
// rest costs at least least_bits_from and the end code. docs/stored-bound.md
// holds the proof that the bound is a lower bound.
inline bool stored_form_proven(const uint64_t* bits_from, uint64_t size, uint64_t position,
                               uint64_t bits_written) {
    return bits_written + least_bits_from(bits_from, position) + end_of_block_bits >
           8 * stored_deflate_length(size);
}

}  // namespace quillfen
