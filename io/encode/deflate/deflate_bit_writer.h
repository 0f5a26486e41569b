#pragma once

// The output bitstream of the compressor: bits gathered lowest first in a
// 64-bit word and stored eight bytes at a time. The hot loop keeps the three
// parts of its state (where the next byte goes, the word, how many bits it
// holds) in locals and passes them here by reference, so that they stay in
// registers.

#include <bit>
#include <cstdint>
#include <cstring>

namespace quillfen {

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian");

// The writer stores eight bytes at `out` at every call: the buffer needs this
// many bytes of room past the last byte it keeps.
inline constexpr uint64_t bit_writer_slack = 64;

// Appends `length` bits (at most 57 with what is held) of `code`, first bit
// lowest, to the `count` bits held in `bits`, storing eight bytes at `out` and
// moving it past the whole ones.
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

// Writes the last bits held, padded with zeros to a whole byte.
inline void flush_bits(uint8_t*& out, uint64_t& bits, unsigned& count) {
    if (count > 0) {
        *out++ = static_cast<uint8_t>(bits);
        bits = 0;
        count = 0;
    }
}

}  // namespace quillfen
