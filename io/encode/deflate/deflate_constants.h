#pragma once

// The numbers of the deflate format (RFC 1951) that the compressor and the
// stored bound share, and the codes of its fixed Huffman block as stb's
// compressor writes them, ready for the bit writer.

#include <array>
#include <cstdint>

namespace quillfen {

// Matches start at most this far back (stb looks less than this far).
inline constexpr uint32_t deflate_window = 32768;
inline constexpr uint32_t shortest_match = 3;
inline constexpr uint32_t longest_match = 258;
// The longest stored block stb writes.
inline constexpr uint32_t stored_block_length = 32767;

// Length of the stored form of `size` bytes as deflate blocks: each block of
// at most stored_block_length bytes has a 5-byte header.
constexpr uint64_t stored_deflate_length(uint64_t size) {
    return size + ((size + stored_block_length - 1) / stored_block_length) * 5;
}

// The fixed code of a literal: 8 bits below 144, 9 from it.
constexpr uint32_t literal_bits(uint8_t literal) { return literal < 144 ? 8u : 9u; }

// A code ready for the bit writer: its bits, first bit lowest, and how many.
struct bit_code {
    uint32_t bits = 0;
    uint32_t length = 0;
};

namespace deflate_detail {

// Length and distance codes: base values and extra bits.
inline constexpr uint16_t length_base[] = {3,  4,  5,  6,   7,   8,   9,   10,  11,  13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258, 259};
inline constexpr uint8_t length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t distance_base[] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,  193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32768};
inline constexpr uint8_t distance_extra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = (reversed << 1) | (code & 1);
        code >>= 1;
    }
    return reversed;
}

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
    for (uint32_t length = shortest_match; length <= longest_match; ++length) {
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

inline constexpr code_tables codes = make_code_tables();

}  // namespace deflate_detail

// The fixed code of a literal.
inline bit_code literal_code(uint8_t literal) { return deflate_detail::codes.literal[literal]; }

// The fixed code of a match length (3..258) with its extra bits.
inline bit_code length_code(uint32_t length) { return deflate_detail::codes.length[length]; }

// The code of a distance (1..32768) with its extra bits.
inline bit_code distance_code(uint32_t distance) {
    using namespace deflate_detail;
    const uint32_t index = distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7);
    const uint32_t j = codes.distance_symbol[index];
    return {codes.distance_symbol_code[j].bits | ((distance - distance_base[j]) << 5),
            5u + distance_extra[j]};
}

// A block's end code (symbol 256, seven zero bits) and a fixed block's
// header (final block, fixed codes), in bits.
inline constexpr unsigned end_of_block_bits = 7;
inline constexpr unsigned fixed_block_header_bits = 3;

}  // namespace quillfen
