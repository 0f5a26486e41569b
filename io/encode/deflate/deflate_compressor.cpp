#include "io/encode/deflate/deflate_compressor.h"

#include <algorithm>
#include <cstdlib>

#include "io/encode/deflate/deflate_bit_writer.h"
#include "io/encode/deflate/deflate_constants.h"
#include "io/encode/deflate/stored_bound.h"

namespace quillfen {

bool begin_deflate(deflate_compressor& compressor, const uint8_t* input, uint64_t size,
                   deflate_limit limit) {
    compressor = deflate_compressor{};
    if (size > largest_deflate_input) return false;
    deflate_compressor fresh;
    if (!init_matchfinder(fresh.finder)) return false;
    // A block never takes more than 9 bits a byte (a literal's most; a match
    // takes at most 25 bits for 3 bytes) besides its header and end code.
    fresh.output_limit = limit == deflate_limit::stored_length ? stored_deflate_length(size)
                                                               : (9 * size + 10 + 7) / 8;
    fresh.output.reset(static_cast<uint8_t*>(std::malloc(fresh.output_limit + bit_writer_slack)));
    if (!fresh.output) return false;
    fresh.stops_at_stored = limit == deflate_limit::stored_length;
    fresh.input = input;
    fresh.input_size = size;
    fresh.bit_buffer = 1 | (1 << 1);  // the final block, fixed codes
    fresh.bit_count = fixed_block_header_bits;
    compressor = std::move(fresh);
    return true;
}

void deflate_available(deflate_compressor& compressor, uint64_t available) {
    if (compressor.finished) return;
    const uint64_t size = compressor.input_size;
    const bool whole = available >= size;
    // The last three bytes are always literals.
    const uint64_t end = whole
                             ? (size > 3 ? size - 3 : 0)
                             : (available > deflate_lookahead ? available - deflate_lookahead : 0);

    // The state, in locals while the loop runs: the output bytes may alias
    // anything, the locals nothing.
    const uint8_t* const in = compressor.input;
    const uint32_t input_size = static_cast<uint32_t>(size);
    const matchfinder_tables tables = tables_of(compressor.finder);
    uint8_t* const block = compressor.output.get();
    const uint8_t* const stop = block + compressor.output_limit;
    const std::atomic<const uint64_t*>* const bound_source = compressor.stored_bound;
    uint8_t* o = block + compressor.output_length;
    uint64_t b = compressor.bit_buffer;
    unsigned n = compressor.bit_count;
    uint32_t i = static_cast<uint32_t>(compressor.position);
    const uint32_t last = static_cast<uint32_t>(end);
    uint32_t next_bound_check = bound_source != nullptr && compressor.stops_at_stored
                                    ? static_cast<uint32_t>(compressor.next_bound_check)
                                    : UINT32_MAX;
    bool proven_stored = false;
    // The hash of position i, when the step before computed it.
    uint32_t hashed = UINT32_MAX;
    uint32_t known_hash = 0;
    while (i < last) {
        if (o > stop) break;
        if (i >= next_bound_check) [[unlikely]] {
            const uint32_t step = static_cast<uint32_t>(stored_bound_step);
            next_bound_check = (i / step + 1) * step;
            const uint64_t* const bits_from = bound_source->load(std::memory_order_acquire);
            if (bits_from != nullptr &&
                stored_form_proven(bits_from, size, i, 8 * static_cast<uint64_t>(o - block) + n)) {
                proven_stored = true;
                break;
            }
        }
        const uint32_t word = matchfinder_detail::load32(in + i);
        const uint32_t hash = hashed == i ? known_hash : matchfinder_hash(word & 0xFFFFFF);
        const matchfinder_bucket bucket = open_bucket(tables, hash);
        // The next position's bucket is wanted next when this one is a
        // literal, and by the look at the next byte when it is a match.
        const uint32_t next_hash = matchfinder_hash((word >> 8) | (uint32_t{in[i + 3]} << 16));
        prefetch_bucket(tables, next_hash);

        const uint32_t limit = std::min<uint32_t>(longest_match, input_size - i);
        uint32_t best_position = 0;
        uint32_t best = find_longest_match(bucket, in, i, hash, limit, best_position);
        if (best != 0) {
            // A longer match from the next byte makes this one a literal.
            const uint32_t next_limit = std::min<uint32_t>(longest_match, input_size - i - 1);
            if (best < next_limit &&
                has_longer_match(tables, in, i + 1, next_hash, next_limit, best))
                best = 0;
        }

        // The match's code or the literal's, chosen without a branch: which
        // one it is follows the data and is hard to guess.
        const bool is_match = best != 0;
        const bit_code literal = literal_code(in[i]);
        const bit_code length = length_code(best);
        const bit_code distance = distance_code(is_match ? i - best_position : 1);
        const uint64_t match_bits = length.bits | (uint64_t{distance.bits} << length.length);
        const unsigned match_length = length.length + distance.length;
        put_bits(o, b, n, is_match ? match_bits : literal.bits,
                 is_match ? match_length : literal.length);
        // After a literal, the next position is the one hashed above.
        hashed = i + 1;
        known_hash = next_hash;
        i += is_match ? best : 1;
    }

    if (proven_stored) {
        compressor.stored = true;
        compressor.finished = true;
        compressor.position = i;
        return;
    }
    uint64_t at = i;
    if (o <= stop && whole) {
        for (; at < size; ++at) {
            const bit_code code = literal_code(in[at]);
            put_bits(o, b, n, code.bits, code.length);
        }
        put_bits(o, b, n, 0, end_of_block_bits);
        compressor.block_bits = 8 * static_cast<uint64_t>(o - block) + n;
        flush_bits(o, b, n);
        compressor.finished = true;
    }
    compressor.position = at;
    compressor.next_bound_check = next_bound_check;
    compressor.output_length = static_cast<uint64_t>(o - block);
    compressor.bit_buffer = b;
    compressor.bit_count = n;
    // A block longer than the stored form is replaced by it: at once when the
    // search stops there, at the end when it does not.
    if (compressor.output_length > stored_deflate_length(size) &&
        (compressor.stops_at_stored || compressor.finished)) {
        compressor.stored = true;
        compressor.finished = true;
    }
}

void use_stored_bound(deflate_compressor& compressor, const std::atomic<const uint64_t*>* bound) {
    compressor.stored_bound = bound;
}

}  // namespace quillfen
