#include "io/deflate_compressor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "io/checksums.h"
#include "io/stored_bound.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/simd_detection.h"

namespace {

constexpr uint32_t bucket_count = 16384;
constexpr uint32_t quality = 8;
constexpr uint32_t slots = 2 * quality;  // a bucket is cut to `quality` when it holds this many
constexpr uint32_t window = 32768;       // matches start less than this far back
constexpr uint32_t longest_match = 258;
constexpr uint32_t stored_block = 32767;
// A match at a position reads at most this far on (the look at the next byte
// included), so a position is coded once that much input is available.
constexpr uint64_t lookahead = longest_match + 4;
// The bit writer stores eight bytes at a time past the end of what it keeps.
constexpr uint64_t output_slack = 64;

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian");

// stb's tables of length and distance codes: base values and extra bits.
constexpr uint16_t length_base[] = {3,  4,  5,  6,   7,   8,   9,   10,  11,  13,
                                    15, 17, 19, 23,  27,  31,  35,  43,  51,  59,
                                    67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
constexpr uint8_t length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,  193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32768};
constexpr uint8_t distance_extra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// A code ready for the bit writer: its bits, first bit lowest, and how many.
struct bit_code {
    uint32_t bits = 0;
    uint32_t length = 0;
};

// The fixed Huffman code of a literal/length symbol.
constexpr bit_code fixed_code(uint32_t symbol) {
    if (symbol <= 143) return {reverse_bits(0x30 + symbol, 8), 8};
    if (symbol <= 255) return {reverse_bits(0x190 + symbol - 144, 9), 9};
    if (symbol <= 279) return {reverse_bits(symbol - 256, 7), 7};
    return {reverse_bits(0xC0 + symbol - 280, 8), 8};
}

struct code_tables {
    std::array<bit_code, 256> literal{};
    std::array<bit_code, longest_match + 1> length{};  // symbol and extra bits, 3..258
    std::array<uint8_t, 512> distance_symbol{};        // see distance_code
    std::array<bit_code, 30> distance_symbol_code{};   // 5-bit code, extra bits follow
};

constexpr code_tables make_code_tables() {
    code_tables tables;
    for (uint32_t literal = 0; literal < 256; ++literal)
        tables.literal[literal] = fixed_code(literal);
    for (uint32_t length = 3; length <= longest_match; ++length) {
        uint32_t j = 0;
        while (length > length_base[j + 1] - 1u) ++j;
        const bit_code symbol = fixed_code(257 + j);
        tables.length[length] = {symbol.bits | ((length - length_base[j]) << symbol.length),
                                 symbol.length + length_extra[j]};
    }
    // Distances up to 256 by themselves, longer ones by 128s: the codes from
    // 16 on begin at multiples of 128 (plus one).
    for (uint32_t index = 0; index < 512; ++index) {
        const uint32_t distance = index < 256 ? index + 1 : ((index - 256) << 7) + 1;
        uint32_t j = 0;
        while (distance > distance_base[j + 1] - 1u) ++j;
        tables.distance_symbol[index] = static_cast<uint8_t>(j);
    }
    for (uint32_t j = 0; j < 30; ++j) tables.distance_symbol_code[j] = {reverse_bits(j, 5), 5};
    return tables;
}

constexpr code_tables codes = make_code_tables();

bit_code distance_code(uint32_t distance) {
    const uint32_t index = distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7);
    const uint32_t j = codes.distance_symbol[index];
    return {codes.distance_symbol_code[j].bits | ((distance - distance_base[j]) << 5),
            5u + distance_extra[j]};
}

// stb's hash of three bytes (the first lowest).
uint32_t hash_three(uint32_t bytes) {
    uint32_t hash = bytes;
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

uint64_t load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// How many bytes from `start` on agree, knowing the first `start` do, up to `limit`.
uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit) {
    uint32_t length = start;
    while (length + 8 <= limit) {
        const uint64_t difference = load64(a + length) ^ load64(b + length);
        if (difference != 0)
            return length + (static_cast<uint32_t>(std::countr_zero(difference)) >> 3);
        length += 8;
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

// A slot's tag: the position's 32K epoch modulo 16 over 12 bits of the hash
// above the bucket's (so equal bytes have equal bits, and most unequal ones
// differ). Most positions out of the window are then passed over without
// loading them.
uint16_t slot_tag(uint32_t hash, uint32_t position) {
    return static_cast<uint16_t>(((position >> 15) & 15) << 12 | (hash >> 20));
}

// Bit j set where slot j of a bucket may hold a match for position `at`,
// whose tag is `tag`: the same hash bits, and an epoch that is `at`'s or the
// one before (two to fifteen epochs back, modulo 16, is more than 32768
// back). The epoch sits at the top, so both are one subtraction modulo 2^16:
// 0 or one epoch (0x1000), the one before epoch 0 included.
uint32_t candidate_slots(const uint16_t* bucket_tags, uint16_t tag) {
#if QUILLFEN_HAVE_SSE2
    static_assert(slots == 16);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(tag));
    const __m128i not_epoch_step = _mm_set1_epi16(static_cast<short>(0xEFFF));
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes[2];
    for (int k = 0; k < 2; ++k) {
        const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket_tags + 8 * k));
        lanes[k] =
            _mm_cmpeq_epi16(_mm_and_si128(_mm_sub_epi16(wanted, tags), not_epoch_step), zero);
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lanes[0], lanes[1])));
#else
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < slots; ++slot)
        if ((static_cast<uint16_t>(tag - bucket_tags[slot]) & 0xEFFFu) == 0) mask |= 1u << slot;
    return mask;
#endif
}

void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Appends `length` bits of `code` (first bit lowest) to the `count` bits in
// `bits`, storing eight bytes at `out` and moving it past the whole ones.
inline void put_bits(uint8_t*& out, uint64_t& bits, unsigned& count, uint64_t code,
                     unsigned length) {
    bits |= code << count;
    count += length;
    std::memcpy(out, &bits, 8);
    const unsigned whole = count >> 3;
    out += whole;
    bits >>= whole * 8;
    count &= 7;
}

// The coding loop's state, held in locals while it runs.
struct coder {
    const uint8_t* data;
    uint32_t size;
    uint16_t* tags;
    uint32_t* positions;
    uint8_t* counts;
    uint8_t* out;
    const uint8_t* out_limit;  // past the stored form's length
    uint64_t bits;
    unsigned bit_count;
    const std::atomic<const uint64_t*>* bound_source;
    uint32_t next_bound_check;
    bool proven_stored = false;

    // True when, at position `i` with output written to `written_to` and
    // `pending` bits in the buffer, the stored bound shows the block ending
    // longer than the stored form. The bound from i is at least the one from
    // the step before it less a literal's most for each byte between (the
    // same chunk of the bound holds both).
    bool stored_is_certain(uint32_t i, const uint8_t* written_to, unsigned pending) {
        const uint32_t step = static_cast<uint32_t>(stored_bound_step);
        next_bound_check = (i / step + 1) * step;
        const uint64_t* const bits_from =
            bound_source != nullptr ? bound_source->load(std::memory_order_acquire) : nullptr;
        if (bits_from == nullptr) return false;
        const uint32_t checkpoint = i / step * step;
        const uint64_t bound = bits_from[i / step];
        const uint64_t slack = uint64_t{9} * (i - checkpoint);
        const uint64_t rest = bound > slack ? bound - slack : 0;
        // The end code's 7 bits follow; the last byte is padded.
        return pending + rest + 7 > 8 * static_cast<uint64_t>(out_limit - written_to);
    }

    void put(uint64_t code, unsigned length) { put_bits(out, bits, bit_count, code, length); }

    // How long the match of `at` with the earlier `p` is, at most `limit`,
    // when it is longer than `than`; 0 when it is not.
    uint32_t length_beyond(uint32_t p, uint32_t at, uint32_t limit, uint32_t than) const {
        if (limit >= 8) {
            // The first eight bytes settle most candidates with one compare.
            const uint64_t difference = load64(data + p) ^ load64(data + at);
            if (difference != 0) {
                const uint32_t length = static_cast<uint32_t>(std::countr_zero(difference)) >> 3;
                return length > than && length >= 3 ? length : 0;
            }
            if (than >= 8 && (than >= limit || data[p + than] != data[at + than])) return 0;
            const uint32_t length = match_length(data + p, data + at, 8, limit);
            return length > than ? length : 0;
        }
        const uint32_t length = match_length(data + p, data + at, 0, limit);
        return length > than && length >= 3 ? length : 0;
    }

    // The longest match for position `at` among the bucket's `candidates`,
    // the newest of equal ones, at most `limit` long and 32767 back; 0 when
    // there is none of at least 3.
    uint32_t longest(uint32_t at, const uint32_t* bucket_positions, uint32_t candidates,
                     uint32_t limit, uint32_t& found) const {
        uint32_t best = 0;
        // Slots hold positions oldest first: look from the newest and take
        // only longer ones.
        while (candidates != 0) {
            const uint32_t slot = 31 - static_cast<uint32_t>(std::countl_zero(candidates));
            candidates &= ~(1u << slot);
            const uint32_t p = bucket_positions[slot];
            if (at - p >= window) break;  // and every older slot
            const uint32_t length = length_beyond(p, at, limit, best);
            if (length != 0) {
                best = length;
                found = p;
                if (best == limit) break;
            }
        }
        return best;
    }

    // True when one of the bucket's `candidates` gives position `at` a match
    // longer than `length` (which is below `limit`), at most 32767 back.
    bool any_longer(uint32_t at, const uint32_t* bucket_positions, uint32_t candidates,
                    uint32_t limit, uint32_t length) const {
        while (candidates != 0) {
            const uint32_t slot = 31 - static_cast<uint32_t>(std::countl_zero(candidates));
            candidates &= ~(1u << slot);
            const uint32_t p = bucket_positions[slot];
            if (at - p >= window) break;
            if (length_beyond(p, at, limit, length) != 0) return true;
        }
        return false;
    }

    // Codes positions from `i` while below `end`; returns where it stopped,
    // at or past `end`, or early (with out past out_limit) when the block has
    // grown longer than the stored form. The state is held in locals while it
    // runs: the output bytes may alias anything, the locals nothing.
    uint32_t run(uint32_t i, uint32_t end) {
        const uint8_t* const in = data;
        uint16_t* const all_tags = tags;
        uint32_t* const all_positions = positions;
        uint8_t* const all_counts = counts;
        const uint8_t* const stop = out_limit;
        const uint32_t input_size = size;
        uint8_t* o = out;
        uint64_t b = bits;
        unsigned n = bit_count;
        const auto emit = [&](uint64_t code, unsigned length) { put_bits(o, b, n, code, length); };
        // The hash of position i, when the step before computed it.
        uint32_t hashed = UINT32_MAX;
        uint32_t known_hash = 0;
        while (i < end) {
            if (o > stop) break;
            if (i >= next_bound_check) [[unlikely]] {
                if (stored_is_certain(i, o, n)) {
                    proven_stored = true;
                    break;
                }
            }
            const uint32_t word = load32(in + i);
            const uint32_t hash = hashed == i ? known_hash : hash_three(word & 0xFFFFFF);
            const uint32_t bucket = hash & (bucket_count - 1);
            const uint16_t tag = slot_tag(hash, i);
            uint16_t* bucket_tags = all_tags + bucket * slots;
            uint32_t* bucket_positions = all_positions + bucket * slots;
            uint32_t count = all_counts[bucket];

            // The next position's bucket is wanted next when this one is a
            // literal, and by the look at the next byte when it is a match.
            const uint32_t next_hash = hash_three((word >> 8) | (uint32_t{in[i + 3]} << 16));
            const uint32_t next_bucket = next_hash & (bucket_count - 1);
            prefetch(all_tags + next_bucket * slots);
            prefetch(all_positions + next_bucket * slots);

            const uint32_t limit = std::min<uint32_t>(longest_match, input_size - i);
            uint32_t best_position = 0;
            uint32_t best = longest(i, bucket_positions,
                                    candidate_slots(bucket_tags, tag) & ((1u << count) - 1), limit,
                                    best_position);

            // A full bucket keeps its newest half. The half is copied down
            // whether it is full or not (onto itself when not), which costs
            // less than guessing which.
            {
                const uint32_t cut = (count >> 4) << 3;  // quality when full, else 0
                uint8_t half[quality * sizeof(uint32_t)];
                std::memcpy(half, bucket_positions + cut, sizeof(half));
                std::memcpy(bucket_positions, half, sizeof(half));
                uint8_t half_tags[quality * sizeof(uint16_t)];
                std::memcpy(half_tags, bucket_tags + cut, sizeof(half_tags));
                std::memcpy(bucket_tags, half_tags, sizeof(half_tags));
                count -= cut;
            }
            bucket_positions[count] = i;
            bucket_tags[count] = tag;
            all_counts[bucket] = static_cast<uint8_t>(count + 1);

            if (best != 0) {
                // A longer match from the next byte makes this one a literal.
                const uint32_t next_limit = std::min<uint32_t>(longest_match, input_size - i - 1);
                if (best < next_limit) {
                    const uint32_t next_candidates = candidate_slots(all_tags + next_bucket * slots,
                                                                     slot_tag(next_hash, i + 1)) &
                                                     ((1u << all_counts[next_bucket]) - 1);
                    // stb looks at most 32767 back from the next byte too.
                    if (next_candidates != 0 &&
                        any_longer(i + 1, all_positions + next_bucket * slots, next_candidates,
                                   next_limit, best))
                        best = 0;
                }
            }

            // The match's code or the literal's, chosen without a branch:
            // which one it is follows the data and is hard to guess.
            const bool is_match = best != 0;
            const bit_code literal = codes.literal[in[i]];
            const bit_code length = codes.length[best];
            const bit_code distance = distance_code(is_match ? i - best_position : 1);
            const uint64_t match_bits = length.bits | (uint64_t{distance.bits} << length.length);
            const unsigned match_length = length.length + distance.length;
            emit(is_match ? match_bits : literal.bits, is_match ? match_length : literal.length);
            // After a literal, the next position is the one hashed above.
            hashed = i + 1;
            known_hash = next_hash;
            i += is_match ? best : 1;
        }
        out = o;
        bits = b;
        bit_count = n;
        return i;
    }
};

constexpr size_t positions_bytes = bucket_count * slots * sizeof(uint32_t);
constexpr size_t tags_bytes = bucket_count * slots * sizeof(uint16_t);
constexpr size_t tables_bytes = positions_bytes + tags_bytes + bucket_count;

// The match tables in one block. On Linux the block is one aligned huge page
// where the system allows it: the buckets are reached at random, and one
// translation entry then covers them all.
uint8_t* allocate_tables() {
#if defined(__linux__)
    constexpr size_t huge_page = size_t{1} << 21;
    static_assert(tables_bytes <= huge_page);
    void* block = std::aligned_alloc(huge_page, huge_page);
    if (block != nullptr) madvise(block, huge_page, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
#else
    return static_cast<uint8_t*>(std::malloc(tables_bytes));
#endif
}

}  // namespace

void deflate_compressor::free_block::operator()(void* block) const { std::free(block); }

bool begin_deflate(deflate_compressor& compressor, const uint8_t* input, uint64_t size) {
    compressor = deflate_compressor{};
    if (size > largest_deflate_input) return false;
    deflate_compressor fresh;
    fresh.tables.reset(allocate_tables());
    fresh.output.reset(
        static_cast<uint8_t*>(std::malloc(stored_stream_length(size) + output_slack)));
    if (!fresh.tables || !fresh.output) return false;
    fresh.positions = reinterpret_cast<uint32_t*>(fresh.tables.get());
    fresh.tags = reinterpret_cast<uint16_t*>(fresh.tables.get() + positions_bytes);
    fresh.counts = fresh.tables.get() + positions_bytes + tags_bytes;
    std::memset(fresh.counts, 0, bucket_count);
    fresh.input = input;
    fresh.input_size = size;
    fresh.output[0] = 0x78;  // deflate with a 32K window
    fresh.output[1] = 0x5e;  // compression level 1 of 3
    fresh.output_length = 2;
    fresh.bit_buffer = 1 | (1 << 1);  // the final block, fixed codes
    fresh.bit_count = 3;
    compressor = std::move(fresh);
    return true;
}

void deflate_available(deflate_compressor& compressor, uint64_t available) {
    if (compressor.finished) return;
    const uint64_t size = compressor.input_size;
    const bool whole = available >= size;
    const uint64_t stored_length = stored_stream_length(size);
    coder state{compressor.input,
                static_cast<uint32_t>(size),
                compressor.tags,
                compressor.positions,
                compressor.counts,
                compressor.output.get() + compressor.output_length,
                compressor.output.get() + stored_length,
                compressor.bit_buffer,
                compressor.bit_count,
                compressor.stored_bound,
                compressor.stored_bound != nullptr
                    ? static_cast<uint32_t>(compressor.next_bound_check)
                    : UINT32_MAX};
    // The last three bytes are always literals.
    const uint64_t end =
        whole ? (size > 3 ? size - 3 : 0) : (available > lookahead ? available - lookahead : 0);
    uint64_t i = compressor.position;
    if (i < end) i = state.run(static_cast<uint32_t>(i), static_cast<uint32_t>(end));
    if (state.proven_stored) {
        compressor.stored = true;
        compressor.finished = true;
        compressor.position = i;
        return;
    }
    compressor.next_bound_check = state.next_bound_check;
    if (state.out <= state.out_limit && whole) {
        for (; i < size; ++i) {
            const bit_code literal = codes.literal[compressor.input[i]];
            state.put(literal.bits, literal.length);
        }
        state.put(0, 7);  // end of block
        if (state.bit_count > 0) {
            *state.out++ = static_cast<uint8_t>(state.bits);
            state.bits = 0;
            state.bit_count = 0;
        }
        compressor.finished = true;
    }
    compressor.position = i;
    compressor.output_length = static_cast<uint64_t>(state.out - compressor.output.get());
    compressor.bit_buffer = state.bits;
    compressor.bit_count = state.bit_count;
    if (compressor.output_length > stored_length) {
        compressor.stored = true;
        compressor.finished = true;
    }
}

uint64_t deflate_stream_length(const deflate_compressor& compressor) {
    const uint64_t body =
        compressor.stored ? stored_stream_length(compressor.input_size) : compressor.output_length;
    return body + 4;
}

void write_deflate_stream(const deflate_compressor& compressor, uint32_t adler,
                          const std::function<void(const uint8_t* bytes, size_t size)>& sink) {
    if (!compressor.stored) {
        sink(compressor.output.get(), compressor.output_length);
    } else {
        const uint8_t header[2] = {0x78, 0x5e};
        sink(header, 2);
        const uint64_t size = compressor.input_size;
        for (uint64_t j = 0; j < size;) {
            const uint32_t length =
                static_cast<uint32_t>(std::min<uint64_t>(size - j, stored_block));
            const uint8_t block[5] = {
                static_cast<uint8_t>(size - j == length), static_cast<uint8_t>(length),
                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                static_cast<uint8_t>(~length >> 8)};
            sink(block, 5);
            sink(compressor.input + j, length);
            j += length;
        }
    }
    const uint8_t checksum[4] = {static_cast<uint8_t>(adler >> 24),
                                 static_cast<uint8_t>(adler >> 16),
                                 static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    sink(checksum, 4);
}

namespace {

std::string finished_stream(const deflate_compressor& compressor) {
    std::string stream;
    stream.reserve(deflate_stream_length(compressor));
    write_deflate_stream(compressor, update_adler32(1, compressor.input, compressor.input_size),
                         [&](const uint8_t* bytes, size_t length) {
                             stream.append(reinterpret_cast<const char*>(bytes), length);
                         });
    return stream;
}

}  // namespace

std::string deflate_like_stb_with_bound(const uint8_t* input, size_t size, size_t bound_from) {
    stored_bound_bits bound = make_stored_bound(input, size, bound_from);
    if (bound.bits_from == nullptr) return {};
    const std::atomic<const uint64_t*> bits_from{bound.bits_from};
    deflate_compressor compressor;
    if (!begin_deflate(compressor, input, size)) return {};
    compressor.stored_bound = &bits_from;
    deflate_available(compressor, size);
    return finished_stream(compressor);
}

std::string deflate_like_stb(const uint8_t* input, size_t size) {
    deflate_compressor compressor;
    if (!begin_deflate(compressor, input, size)) return {};
    deflate_available(compressor, size);
    return finished_stream(compressor);
}
