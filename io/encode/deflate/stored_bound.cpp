#include "io/encode/deflate/stored_bound.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace quillfen {

namespace {

constexpr uint64_t chunk_size = stored_bound_chunk;
static_assert(chunk_size % stored_bound_step == 0);
constexpr unsigned three_bits = 20;          // hash bits of the table of three-byte occurrences
constexpr unsigned four_bits = 22;           // and of four-byte ones, whose collisions cost more
constexpr uint32_t window = deflate_window;  // an occurrence counts when less than this far back

// The info of a position: bit 7 set when its three bytes occurred in the
// window, with the nearest occurrence's distance's extra bits in bits 0..3;
// bit 6 and bits 8..11 the same for its four bytes.
constexpr uint16_t three_seen = 0x80;
constexpr uint16_t four_seen = 0x40;

// The extra bits of a distance's fixed code (1..32768).
uint32_t distance_extra_bits(uint32_t distance) {
    return distance <= 4 ? 0u : static_cast<uint32_t>(std::bit_width(distance - 1)) - 2u;
}

uint32_t hash_key(uint32_t bytes, unsigned bits) { return (bytes * 2654435761u) >> (32 - bits); }

constexpr uint64_t prefetch_distance = 16;

void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    (void)address;
#endif
}

constexpr size_t three_bytes = (size_t{1} << three_bits) * sizeof(uint32_t);
constexpr size_t four_bytes = (size_t{1} << four_bits) * sizeof(uint32_t);
constexpr size_t info_bytes = chunk_size * sizeof(uint16_t);

uint64_t chunk_count(uint64_t size) { return (size + chunk_size - 1) / chunk_size; }
uint64_t step_count(uint64_t size) { return size / stored_bound_step + 1; }

}  // namespace

uint16_t stored_bound::enter_position(const uint8_t* input, uint64_t x) {
    if (x + 3 > size) return 0;
    const uint32_t stamp = static_cast<uint32_t>(x + window);
    const uint32_t three =
        uint32_t{input[x]} | uint32_t{input[x + 1]} << 8 | uint32_t{input[x + 2]} << 16;
    uint32_t& last3 = last_three[hash_key(three, three_bits)];
    const uint32_t distance3 = stamp - last3;
    last3 = stamp;
    uint16_t what = 0;
    if (distance3 < window) what = three_seen | distance_extra_bits(distance3);
    if (x + 4 <= size) {
        uint32_t four;
        std::memcpy(&four, input + x, 4);
        uint32_t& last4 = last_four[hash_key(four, four_bits)];
        const uint32_t distance4 = stamp - last4;
        last4 = stamp;
        if (distance4 < window)
            what |= four_seen | static_cast<uint16_t>(distance_extra_bits(distance4) << 8);
    }
    return what;
}

bool begin_stored_bound(stored_bound& bound, uint64_t size, uint64_t from) {
    bound = stored_bound{};
    const uint64_t chunks = chunk_count(size);
    const uint64_t steps = step_count(size);
    const size_t total =
        three_bytes + four_bytes + info_bytes + (chunks + steps) * sizeof(uint64_t);
    // The tables start empty: a position of 0 means none (every stored
    // position is 32768 on).
    stored_bound fresh;
    fresh.block.reset(static_cast<uint8_t*>(std::calloc(total, 1)));
    if (!fresh.block) return false;
    uint8_t* at = fresh.block.get();
    fresh.last_three = reinterpret_cast<uint32_t*>(at);
    at += three_bytes;
    fresh.last_four = reinterpret_cast<uint32_t*>(at);
    at += four_bytes;
    fresh.info = reinterpret_cast<uint16_t*>(at);
    at += info_bytes;
    fresh.chunk_least = reinterpret_cast<uint64_t*>(at);
    at += chunks * sizeof(uint64_t);
    fresh.bits_from = reinterpret_cast<uint64_t*>(at);
    fresh.size = size;
    fresh.first_chunk = std::min(from, size) / chunk_size;
    fresh.next_chunk = fresh.first_chunk;
    bound = std::move(fresh);
    return true;
}

bool bound_next_chunk(stored_bound& bound, const uint8_t* input) {
    const uint64_t size = bound.size;
    const uint64_t chunk = bound.next_chunk;
    if (chunk >= chunk_count(size)) return false;
    const uint64_t start = chunk * chunk_size;
    const uint64_t end = std::min(start + chunk_size, size);
    const uint32_t count = static_cast<uint32_t>(end - start);
    uint16_t* const info = bound.info;

    // The first chunk made after others learns the window before it.
    if (chunk == bound.first_chunk && start > 0)
        for (uint64_t x = start > window ? start - window : 0; x < start; ++x)
            bound.enter_position(input, x);

    // Forward: where each position's bytes occurred last. Every position
    // enters the tables, in order, whether a parse would search it or not.
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t x = start + k;
        // The tables are reached at random and written at every position:
        // their lines are fetched well ahead.
        if (x + prefetch_distance + 4 <= size) {
            uint32_t ahead;
            std::memcpy(&ahead, input + x + prefetch_distance, 4);
            prefetch(bound.last_three + hash_key(ahead & 0xFFFFFF, three_bits));
            prefetch(bound.last_four + hash_key(ahead, four_bits));
        }
        info[k] = bound.enter_position(input, x);
    }

    // Backward: the cheapest path from each position to the chunk's end,
    // which is free. `free_from[j]` is the cost from x + 1 + j at a symbol's
    // start, `inside_from[j]` the same inside a match of four or more bytes
    // that may go on (or end there).
    uint64_t free_from[3] = {0, 0, 0};
    uint64_t inside_from[4] = {0, 0, 0, 0};
    // A match from the chunk before ends at most 257 bytes in, possibly past
    // a short last chunk.
    uint64_t least = count < longest_match ? 0 : UINT64_MAX;
    for (uint32_t k = count; k-- > 0;) {
        const uint64_t x = start + k;
        uint64_t cost = literal_bits(input[x]) + free_from[0];
        const uint16_t what = info[k];
        if (x + 3 < size) {  // stb's parse codes the last three bytes as literals
            if (what & three_seen)
                cost = std::min<uint64_t>(cost, 12u + (what & 15u) + free_from[2]);
            if (what & four_seen)
                cost = std::min<uint64_t>(cost, 12u + ((what >> 8) & 15u) + inside_from[3]);
        }
        uint64_t inside = cost;
        if (k >= 3 && (info[k - 3] & four_seen)) inside = std::min(inside, inside_from[0]);
        inside_from[3] = inside_from[2];
        inside_from[2] = inside_from[1];
        inside_from[1] = inside_from[0];
        inside_from[0] = inside;
        free_from[2] = free_from[1];
        free_from[1] = free_from[0];
        free_from[0] = cost;
        if (k < longest_match) least = std::min(least, cost);
        if (x % stored_bound_step == 0) bound.bits_from[x / stored_bound_step] = cost;
    }
    bound.chunk_least[chunk] = least;
    bound.next_chunk = chunk + 1;
    return true;
}

const uint64_t* finish_stored_bound(stored_bound& bound) {
    const uint64_t chunks = chunk_count(bound.size);
    const uint64_t steps_per_chunk = chunk_size / stored_bound_step;
    uint64_t after = 0;  // the least the chunks after this one cost
    for (uint64_t chunk = chunks; chunk-- > bound.first_chunk;) {
        const uint64_t first = chunk * steps_per_chunk;
        const uint64_t last = std::min(first + steps_per_chunk, step_count(bound.size));
        for (uint64_t step = first; step < last; ++step) bound.bits_from[step] += after;
        after += bound.chunk_least[chunk];
    }
    return bound.bits_from;
}

}  // namespace quillfen
