#pragma once

// stb's matchfinder: where the compressor looks for earlier copies of the
// bytes at a position.
//
// The algorithm
// -------------
// stb_image_write's compressor finds matches through a hash of the next three
// bytes into 16384 buckets. A bucket is a list of input positions, oldest
// first, that were looked up through it: every position the parse visits is
// entered into its bucket after its own search, and the positions a match
// covers are never visited, so never entered. When a bucket holds 16
// positions (twice the quality, 8) it is cut to its newest 8 before the next
// one goes in. A search reads the bucket's positions from the newest; a
// position counts when it is less than 32768 back and its bytes agree with
// the searched ones for at least three bytes, up to 258 or the input's end;
// the longest wins, the newest of equal lengths (a later one must be strictly
// longer). Nothing chains buckets: a collision in the hash only puts foreign
// positions in the list, which fail the compare.
//
// Before a match is taken, the parse asks whether the next position has a
// longer one in its bucket (the same 32768 limit, counted from that
// position); if it does, the position is coded as a literal instead, and the
// next position searches afresh. That look enters nothing.
//
// What is ours
// ------------
// The bytes are stb's; the speed comes from the layout. Each bucket keeps
// beside its 16 positions 16 tags of 16 bits: 12 bits of the hash above the
// bucket's own bits and the position's 32K epoch modulo 16. A search first
// compares the wanted tag with all 16 at once (SSE2), which passes over
// positions whose bytes differ in the hash and positions two or more epochs
// back (at least 32768 back) without loading their bytes. The candidates
// left are read newest first, and the first eight bytes of a candidate
// settle most of them in one compare. The tables are one block, on Linux one
// huge page, as the buckets are reached at random.
//
// The operations
// --------------
// init_matchfinder empties the buckets; find_longest_match searches a
// position's bucket (open_bucket finds it) and enters the position; has_longer_match is the look at
// the next position. Skipping the positions a match covers is doing nothing:
// stb's lists hold only the positions searched.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/malloc_block.h"
#include "core/simd_detection.h"
#include "io/encode/deflate/deflate_constants.h"

namespace quillfen {

inline constexpr uint32_t matchfinder_buckets = 16384;
inline constexpr uint32_t matchfinder_quality = 8;
// A bucket holds this many positions at most; when full it is cut to quality.
inline constexpr uint32_t matchfinder_slots = 2 * matchfinder_quality;

// The three tables of the buckets, in one block that the owner holds. The
// operations take them by value: the hot loop's copies then stay in
// registers, where a reference would have the compiler reload them after
// every byte stored (a byte store may alias anything).
struct matchfinder_tables {
    uint16_t* tags = nullptr;       // per bucket slot: hash bits and epoch
    uint32_t* positions = nullptr;  // per bucket slot, oldest first
    uint8_t* counts = nullptr;      // positions held per bucket
};

class matchfinder;

// Allocates the tables (once) and empties every bucket. False, leaving
// `finder` without tables, when memory runs out.
bool init_matchfinder(matchfinder& finder);

// The finder's tables (all null before init_matchfinder succeeds).
matchfinder_tables tables_of(const matchfinder& finder);

// The owner of the block of tables, which the tables point into. Move-only.
class matchfinder {
public:
    friend bool init_matchfinder(matchfinder& finder);
    friend matchfinder_tables tables_of(const matchfinder& finder);

private:
    malloc_block<uint8_t> block;
    matchfinder_tables tables;
};

inline matchfinder_tables tables_of(const matchfinder& finder) { return finder.tables; }

namespace matchfinder_detail {

inline uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// How many bytes from `start` on agree, knowing the first `start` do, up to `limit`.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit) {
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
// differ). Held in 32 bits until it is stored: a 16-bit spill read back into
// a vector register would stall the store's forwarding.
inline uint32_t slot_tag(uint32_t hash, uint32_t position) {
    return ((position >> 15) & 15) << 12 | (hash >> 20);
}

// Bit j set where slot j of a bucket may hold a match for a position whose
// tag is `tag`: the same hash bits, and an epoch that is the position's or
// the one before (two to fifteen epochs back, modulo 16, is more than 32768
// back). The epoch sits at the top, so both are one subtraction modulo 2^16:
// 0 or one epoch (0x1000), the one before epoch 0 included.
inline uint32_t candidate_slots(const uint16_t* bucket_tags, uint32_t tag) {
#if QUILLFEN_HAVE_SSE2
    static_assert(matchfinder_slots == 16);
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
    for (uint32_t slot = 0; slot < matchfinder_slots; ++slot)
        if ((static_cast<uint16_t>(tag - bucket_tags[slot]) & 0xEFFFu) == 0) mask |= 1u << slot;
    return mask;
#endif
}

// How long the match of `at` with the earlier `p` is, at most `limit`, when
// it is longer than `than` and at least 3; 0 when it is not.
inline uint32_t length_beyond(const uint8_t* in, uint32_t p, uint32_t at, uint32_t limit,
                              uint32_t than) {
    if (limit >= 8) {
        // The first eight bytes settle most candidates with one compare.
        const uint64_t difference = load64(in + p) ^ load64(in + at);
        if (difference != 0) {
            const uint32_t length = static_cast<uint32_t>(std::countr_zero(difference)) >> 3;
            return length > than && length >= shortest_match ? length : 0;
        }
        if (than >= 8 && (than >= limit || in[p + than] != in[at + than])) return 0;
        const uint32_t length = match_length(in + p, in + at, 8, limit);
        return length > than ? length : 0;
    }
    const uint32_t length = match_length(in + p, in + at, 0, limit);
    return length > than && length >= shortest_match ? length : 0;
}

// Slot j's bit set for the slots a bucket of `tags` and `count` positions
// may hold a match for position `at` of hash `hash` in.
inline uint32_t bucket_candidates(matchfinder_tables tables, uint32_t bucket, uint32_t hash,
                                  uint32_t at) {
    return candidate_slots(tables.tags + bucket * matchfinder_slots, slot_tag(hash, at)) &
           ((1u << tables.counts[bucket]) - 1);
}

}  // namespace matchfinder_detail

// stb's hash of three bytes (the first lowest).
inline uint32_t matchfinder_hash(uint32_t three_bytes) {
    uint32_t hash = three_bytes;
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    hash ^= hash << 25;
    hash += hash >> 6;
    return hash;
}

// Asks for the lines of the bucket of `hash`, which is wanted soon.
inline void prefetch_bucket(matchfinder_tables tables, uint32_t hash) {
#if defined(__GNUC__)
    const uint32_t bucket = hash & (matchfinder_buckets - 1);
    __builtin_prefetch(tables.tags + bucket * matchfinder_slots);
    __builtin_prefetch(tables.positions + bucket * matchfinder_slots);
#else
    (void)tables;
    (void)hash;
#endif
}

// The bucket of a hash, opened: where its slots are and how many it holds.
struct matchfinder_bucket {
    uint16_t* tags;
    uint32_t* positions;
    uint8_t* count_in_table;
    uint32_t count;
};

// Opens the bucket of `hash`, for find_longest_match.
inline matchfinder_bucket open_bucket(matchfinder_tables tables, uint32_t hash) {
    const uint32_t bucket = hash & (matchfinder_buckets - 1);
    return {tables.tags + bucket * matchfinder_slots, tables.positions + bucket * matchfinder_slots,
            tables.counts + bucket, tables.counts[bucket]};
}

// The longest match for position `at` of input `in`, whose three bytes hash to
// `hash` and whose bucket is `bucket`: at most `limit` long and 32767 back,
// the newest of equal ones; 0 when there is none of at least 3, else its
// length with its position in `found`. Then enters `at` into the bucket.
inline uint32_t find_longest_match(matchfinder_bucket bucket, const uint8_t* in, uint32_t at,
                                   uint32_t hash, uint32_t limit, uint32_t& found) {
    using namespace matchfinder_detail;
    uint16_t* const bucket_tags = bucket.tags;
    uint32_t* const bucket_positions = bucket.positions;
    uint32_t count = bucket.count;
    const uint32_t tag = slot_tag(hash, at);

    uint32_t best = 0;
    // Slots hold positions oldest first: look from the newest and take only
    // longer ones.
    uint32_t candidates = candidate_slots(bucket_tags, tag) & ((1u << count) - 1);
    while (candidates != 0) {
        const uint32_t slot = 31 - static_cast<uint32_t>(std::countl_zero(candidates));
        candidates &= ~(1u << slot);
        const uint32_t p = bucket_positions[slot];
        if (at - p >= deflate_window) break;  // and every older slot
        const uint32_t length = length_beyond(in, p, at, limit, best);
        if (length != 0) {
            best = length;
            found = p;
            if (best == limit) break;
        }
    }

    // A full bucket keeps its newest half. The half is copied down whether it
    // is full or not (onto itself when not), which costs less than guessing
    // which.
    const uint32_t cut = (count >> 4) << 3;  // quality when full, else 0
    uint8_t half[matchfinder_quality * sizeof(uint32_t)];
    std::memcpy(half, bucket_positions + cut, sizeof(half));
    std::memcpy(bucket_positions, half, sizeof(half));
    uint8_t half_tags[matchfinder_quality * sizeof(uint16_t)];
    std::memcpy(half_tags, bucket_tags + cut, sizeof(half_tags));
    std::memcpy(bucket_tags, half_tags, sizeof(half_tags));
    count -= cut;
    bucket_positions[count] = at;
    bucket_tags[count] = static_cast<uint16_t>(tag);
    *bucket.count_in_table = static_cast<uint8_t>(count + 1);
    return best;
}

// True when the bucket of `hash` gives position `at` a match longer than
// `length` (which is below `limit`, the most `at` may match), at most 32767
// back. Enters nothing.
inline bool has_longer_match(matchfinder_tables tables, const uint8_t* in, uint32_t at,
                             uint32_t hash, uint32_t limit, uint32_t length) {
    using namespace matchfinder_detail;
    const uint32_t bucket = hash & (matchfinder_buckets - 1);
    uint32_t candidates = bucket_candidates(tables, bucket, hash, at);
    const uint32_t* const bucket_positions = tables.positions + bucket * matchfinder_slots;
    while (candidates != 0) {
        const uint32_t slot = 31 - static_cast<uint32_t>(std::countl_zero(candidates));
        candidates &= ~(1u << slot);
        const uint32_t p = bucket_positions[slot];
        if (at - p >= deflate_window) break;
        if (length_beyond(in, p, at, limit, length) != 0) return true;
    }
    return false;
}

}  // namespace quillfen
