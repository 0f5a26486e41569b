#include "io/checksums.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/simd_detection.h"

namespace quillfen {

namespace {

constexpr uint32_t crc_polynomial = 0xEDB88320u;

// table[0] is the byte-at-a-time table; table[k][b] is the CRC of byte b
// followed by k zero bytes, so sixteen lookups advance over sixteen bytes.
using crc_tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr crc_tables make_crc_tables() {
    crc_tables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ crc_polynomial : crc >> 1;
        tables[0][b] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k)
        for (uint32_t b = 0; b < 256; ++b)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
    return tables;
}

constexpr crc_tables crc_table = make_crc_tables();

uint32_t load_le32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value;
        std::memcpy(&value, p, 4);
        return value;
    } else {
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
}

uint32_t crc_lookup(size_t table, uint32_t word, int byte) {
    return crc_table[table][(word >> (8 * byte)) & 0xFF];
}

// a * b modulo the CRC polynomial, both as reflected polynomials (bit 31 is x^0).
uint32_t multiply_modulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ crc_polynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the CRC polynomial: the factor that moves a CRC past
// `bytes` zero bytes.
uint32_t zero_bytes_factor(uint64_t bytes) {
    uint32_t power = 1u << 30;   // x^1
    uint32_t result = 1u << 31;  // x^0
    // Square x until it is x^8, then walk the bits of the byte count.
    for (int i = 0; i < 3; ++i) power = multiply_modulo(power, power);
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1) result = multiply_modulo(power, result);
        power = multiply_modulo(power, power);
    }
    return result;
}

constexpr uint32_t adler_modulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is taken.
constexpr size_t adler_run = 5552;

void adler_bytes(uint32_t& s1, uint32_t& s2, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        s1 += data[i];
        s2 += s1;
    }
}

#if QUILLFEN_HAVE_SSE2
// Sixteen bytes a step: s1 grows by their sum, s2 by 16 * s1 and by the bytes
// weighted 16 down to 1. `blocks` is at most adler_run / 16, so no lane overflows.
void adler_blocks(uint32_t& s1, uint32_t& s2, const uint8_t* data, size_t blocks) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero;      // bytes so far
    __m128i prefixes = zero;  // the byte sums before each block, added up
    __m128i weighted = zero;  // each block's bytes weighted within the block
    for (size_t b = 0; b < blocks; ++b) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + b * 16));
        prefixes = _mm_add_epi32(prefixes, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
        weighted =
            _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights_low));
        weighted =
            _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights_high));
    }
    const auto total = [](__m128i v) {
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
        return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    };
    const uint64_t new_s2 =
        s2 + 16 * blocks * uint64_t{s1} + 16 * total(prefixes) + total(weighted);
    s1 = static_cast<uint32_t>((s1 + total(sums)) % adler_modulus);
    s2 = static_cast<uint32_t>(new_s2 % adler_modulus);
}
#endif

}  // namespace

uint32_t update_crc32(uint32_t crc, const uint8_t* data, size_t size) {
    crc = ~crc;
    while (size >= 16) {
        const uint32_t w0 = load_le32(data) ^ crc;
        const uint32_t w1 = load_le32(data + 4);
        const uint32_t w2 = load_le32(data + 8);
        const uint32_t w3 = load_le32(data + 12);
        crc = crc_lookup(15, w0, 0) ^ crc_lookup(14, w0, 1) ^ crc_lookup(13, w0, 2) ^
              crc_lookup(12, w0, 3) ^ crc_lookup(11, w1, 0) ^ crc_lookup(10, w1, 1) ^
              crc_lookup(9, w1, 2) ^ crc_lookup(8, w1, 3) ^ crc_lookup(7, w2, 0) ^
              crc_lookup(6, w2, 1) ^ crc_lookup(5, w2, 2) ^ crc_lookup(4, w2, 3) ^
              crc_lookup(3, w3, 0) ^ crc_lookup(2, w3, 1) ^ crc_lookup(1, w3, 2) ^
              crc_lookup(0, w3, 3);
        data += 16;
        size -= 16;
    }
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ crc_table[0][(crc ^ data[i]) & 0xFF];
    return ~crc;
}

uint32_t combine_crc32(uint32_t first, uint32_t second, uint64_t second_size) {
    return multiply_modulo(zero_bytes_factor(second_size), first) ^ second;
}

uint32_t update_adler32(uint32_t adler, const uint8_t* data, size_t size) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (size > 0) {
        const size_t run = size < adler_run ? size : adler_run;
#if QUILLFEN_HAVE_SSE2
        const size_t blocks = run / 16;
        adler_blocks(s1, s2, data, blocks);
        adler_bytes(s1, s2, data + blocks * 16, run - blocks * 16);
#else
        adler_bytes(s1, s2, data, run);
#endif
        s1 %= adler_modulus;
        s2 %= adler_modulus;
        data += run;
        size -= run;
    }
    return (s2 << 16) | s1;
}

uint32_t combine_adler32(uint32_t first, uint32_t second, uint64_t second_size) {
    // Each of the second string's running sums s1 starts first's s1 - 1 higher.
    const uint64_t length = second_size % adler_modulus;
    const uint64_t s1_first = first & 0xFFFF;
    const uint64_t s1 = (s1_first + (second & 0xFFFF) + adler_modulus - 1) % adler_modulus;
    const uint64_t s2 =
        ((first >> 16) + (second >> 16) + length * s1_first + adler_modulus - length) %
        adler_modulus;
    return static_cast<uint32_t>((s2 << 16) | s1);
}

}  // namespace quillfen
