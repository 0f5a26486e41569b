#include "io/encode/jpeg/jpeg_encoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "io/encode/encoder_input.h"
#include "io/encode/jpeg/jpeg_blocks.h"
#include "io/encode/ordered_chunks.h"

namespace quillfen {

namespace {

// The frame header holds each side in 16 bits.
constexpr int largest_side = 65535;

// Where each coefficient of the natural (row by row) order goes in the zigzag
// order of the file.
constexpr uint8_t zigzag_position[jpeg_block_samples] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The standard Huffman tables: how many codes there are of each length from 1
// to 16 bits, then the symbols in the order of their codes.
constexpr uint8_t luminance_dc_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t luminance_dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t luminance_ac_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t luminance_ac_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t chrominance_dc_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t chrominance_dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t chrominance_ac_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t chrominance_ac_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct huffman_code {
    uint16_t bits = 0;
    uint8_t length = 0;  // 0 for a symbol without a code: nothing is written for it
};

struct huffman_table {
    huffman_code of[256];
};

// The canonical codes of a table: each length's codes count up from the
// previous length's next code, doubled.
constexpr huffman_table canonical_codes(const uint8_t (&counts)[16], const uint8_t* values) {
    huffman_table table{};
    int code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i) {
            table.of[values[symbol++]] = {static_cast<uint16_t>(code),
                                          static_cast<uint8_t>(length)};
            ++code;
        }
        code <<= 1;
    }
    return table;
}

constexpr huffman_table luminance_dc = canonical_codes(luminance_dc_counts, luminance_dc_values);
constexpr huffman_table luminance_ac = canonical_codes(luminance_ac_counts, luminance_ac_values);
constexpr huffman_table chrominance_dc =
    canonical_codes(chrominance_dc_counts, chrominance_dc_values);
constexpr huffman_table chrominance_ac =
    canonical_codes(chrominance_ac_counts, chrominance_ac_values);

void append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
    out.insert(out.end(), bytes, bytes + count);
}

// Everything before the entropy-coded data, as the writer writes it: JFIF
// marker, both quantiser tables (every entry 1), the baseline frame with three
// components sampled 1 x 1, the four Huffman tables, the scan header.
std::vector<uint8_t> file_header(int width, int height) {
    std::vector<uint8_t> out;
    static constexpr uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I',
                                        'F',  0,    1,    1,    0, 0,    1,   0,   1,
                                        0,    0,    0xFF, 0xDB, 0, 0x84, 0};
    append(out, start, sizeof start);
    out.insert(out.end(), jpeg_block_samples, 1);  // luminance quantiser
    out.push_back(1);
    out.insert(out.end(), jpeg_block_samples, 1);  // chrominance quantiser
    const uint8_t frame[] = {0xFF,
                             0xC0,
                             0,
                             0x11,
                             8,
                             static_cast<uint8_t>(height >> 8),
                             static_cast<uint8_t>(height & 0xFF),
                             static_cast<uint8_t>(width >> 8),
                             static_cast<uint8_t>(width & 0xFF),
                             3,
                             1,
                             0x11,
                             0,
                             2,
                             0x11,
                             1,
                             3,
                             0x11,
                             1,
                             0xFF,
                             0xC4,
                             0x01,
                             0xA2,
                             0};
    append(out, frame, sizeof frame);
    append(out, luminance_dc_counts, sizeof luminance_dc_counts);
    append(out, luminance_dc_values, sizeof luminance_dc_values);
    out.push_back(0x10);
    append(out, luminance_ac_counts, sizeof luminance_ac_counts);
    append(out, luminance_ac_values, sizeof luminance_ac_values);
    out.push_back(1);
    append(out, chrominance_dc_counts, sizeof chrominance_dc_counts);
    append(out, chrominance_dc_values, sizeof chrominance_dc_values);
    out.push_back(0x11);
    append(out, chrominance_ac_counts, sizeof chrominance_ac_counts);
    append(out, chrominance_ac_values, sizeof chrominance_ac_values);
    static constexpr uint8_t scan[] = {0xFF, 0xDA, 0, 0xC, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
    append(out, scan, sizeof scan);
    return out;
}

void store_big_endian64(uint8_t* out, uint64_t value) {
#if defined(__GNUC__)
    value = __builtin_bswap64(value);
    std::memcpy(out, &value, sizeof value);
#else
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value);
#endif
}

// Bits written first-to-last, most significant first, into memory; no byte
// stuffing (that comes when the bands are joined). Every put stores the eight
// bytes held and moves on by the whole ones among them, so no branch depends
// on the data: the memory needs 8 bytes of room past the last bit.
class bit_writer {
public:
    explicit bit_writer(uint8_t* out) : start_(out), out_(out) {}

    // Appends the low `length` bits of `bits` (1 to 56 of them; the others zero).
    void put(uint64_t bits, int length) {
        count_ += length;
        held_ |= bits << (64 - count_);
        store_big_endian64(out_, held_);
        out_ += count_ >> 3;
        held_ <<= count_ & ~7;
        count_ &= 7;
    }

    void put(huffman_code code) { put(code.bits, code.length); }

    // How many bits were put in all; the last byte's unused bits are zero.
    uint64_t finish() const { return static_cast<uint64_t>(out_ - start_) * 8 + count_; }

private:
    uint8_t* start_;
    uint8_t* out_;
    uint64_t held_ = 0;  // the bits not yet passed, from the top
    int count_ = 0;      // below 8 between calls
};

// A value's magnitude category (its bit length) and its bits as the file
// stores them: negative values as value - 1, in `size` bits.
struct magnitude {
    int size;
    uint32_t bits;
};

constexpr magnitude magnitude_of(int value) {
    const int sign = value >> 31;  // -1 when negative, else 0
    const unsigned absolute = static_cast<unsigned>((value ^ sign) - sign);
    const int size = std::bit_width(absolute);
    const uint32_t bits = static_cast<uint32_t>(value + sign) & ((1u << size) - 1);
    return {size, bits};
}

// The magnitudes of the values that occur, -2048 to 2047, looked up: size in
// the top byte, bits below.
struct magnitude_table {
    static constexpr int smallest = -2048;
    uint32_t of[4096];
    constexpr magnitude_table() : of() {
        for (int value = smallest; value < smallest + 4096; ++value) {
            const magnitude m = magnitude_of(value);
            of[value - smallest] = (static_cast<uint32_t>(m.size) << 24) | m.bits;
        }
    }
};

constexpr magnitude_table magnitudes;

magnitude looked_up_magnitude(int value) {
    const unsigned index = static_cast<unsigned>(value - magnitude_table::smallest);
    if (index >= 4096) return magnitude_of(value);
    const uint32_t entry = magnitudes.of[index];
    return {static_cast<int>(entry >> 24), entry & 0xFFFFFF};
}

// The code of an AC coefficient that follows no zeros, with its value bits,
// looked up for the values -2048 to 2047 (the bits above, their count in the
// low 5 bits): most coefficients of a detailed map are such.
struct adjacent_code_table {
    uint32_t of[4096];
    constexpr explicit adjacent_code_table(const huffman_table& ac) : of() {
        for (int value = magnitude_table::smallest; value < magnitude_table::smallest + 4096;
             ++value) {
            if (value == 0) continue;  // never coded
            const magnitude m = magnitude_of(value);
            const huffman_code code = ac.of[m.size];
            const uint32_t bits = (static_cast<uint32_t>(code.bits) << m.size) | m.bits;
            of[value - magnitude_table::smallest] = (bits << 5) | (code.length + m.size);
        }
    }
};

constexpr adjacent_code_table luminance_adjacent(luminance_ac);
constexpr adjacent_code_table chrominance_adjacent(chrominance_ac);

void put_with_value(bit_writer& out, huffman_code code, magnitude value) {
    out.put((static_cast<uint32_t>(code.bits) << value.size) | value.bits,
            code.length + value.size);
}

// Which coefficient of the natural order sits at each zigzag position.
struct natural_index_table {
    uint8_t of[jpeg_block_samples];
    constexpr natural_index_table() : of() {
        for (int i = 0; i < jpeg_block_samples; ++i)
            of[zigzag_position[i]] = static_cast<uint8_t>(i);
    }
};

constexpr natural_index_table natural_index;

// A mask over the natural order carried to the zigzag order a byte at a time:
// of[k][b] has the zigzag bits of the natural positions 8k..8k+7 set in b.
struct zigzag_mask_table {
    uint64_t of[8][256];
    constexpr zigzag_mask_table() : of() {
        for (int k = 0; k < 8; ++k)
            for (int byte = 0; byte < 256; ++byte)
                for (int bit = 0; bit < 8; ++bit)
                    if (byte & (1 << bit))
                        of[k][byte] |= uint64_t{1} << zigzag_position[k * 8 + bit];
    }
};

constexpr zigzag_mask_table zigzag_masks;

// The zigzag positions of the nonzero coefficients among 1 to 63 (the AC
// ones) of a block in natural order.
uint64_t nonzero_ac_positions(const int16_t* natural) {
    uint64_t nonzero = 0;
#if QUILLFEN_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int group = 0; group < 4; ++group) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(natural + group * 16));
        const __m128i high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(natural + group * 16 + 8));
        const __m128i equal =
            _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0xFFFF)
                 << (group * 16);
    }
    nonzero = ~zeros;
#else
    for (int i = 0; i < jpeg_block_samples; ++i)
        if (natural[i] != 0) nonzero |= uint64_t{1} << i;
#endif
    uint64_t positions = 0;
    for (int k = 0; k < 8; ++k) positions |= zigzag_masks.of[k][(nonzero >> (8 * k)) & 0xFF];
    return positions & ~uint64_t{1};
}

// One block's coefficients (given in natural order) in zigzag order, coded as the writer codes
// them: the DC as its difference from the previous block's, then each nonzero AC after its run of
// zeros (a run of 16 or more first as runs of 16), then the end-of-block code unless the last
// coefficient is nonzero. Returns the DC.
int encode_block(bit_writer& out, const int16_t* natural, int previous_dc, const huffman_table& dc,
                 const huffman_table& ac, const adjacent_code_table& adjacent) {
    const int difference = natural[0] - previous_dc;
    if (difference == 0) {
        out.put(dc.of[0]);
    } else {
        const magnitude value = magnitude_of(difference);
        put_with_value(out, dc.of[value.size], value);
    }
    uint64_t positions = nonzero_ac_positions(natural);
    if (positions == 0) {
        out.put(ac.of[0x00]);
        return natural[0];
    }
    int last = 0;
    while (positions != 0) {
        const int at = std::countr_zero(positions);
        const int value = natural[natural_index.of[at]];
        const unsigned index = static_cast<unsigned>(value - magnitude_table::smallest);
        if (at == last + 1 && index < 4096) {
            const uint32_t entry = adjacent.of[index];
            last = at;
            positions &= positions - 1;
            // Two such in a row go in one put (at most 54 bits).
            const int next = std::countr_zero(positions | (uint64_t{1} << 63));
            const unsigned next_index =
                static_cast<unsigned>(natural[natural_index.of[next]] - magnitude_table::smallest);
            if (next == at + 1 && positions != 0 && next_index < 4096) {
                const uint32_t second = adjacent.of[next_index];
                const int second_length = static_cast<int>(second & 31);
                out.put((static_cast<uint64_t>(entry >> 5) << second_length) | (second >> 5),
                        static_cast<int>(entry & 31) + second_length);
                last = next;
                positions &= positions - 1;
            } else {
                out.put(entry >> 5, static_cast<int>(entry & 31));
            }
            continue;
        } else {
            int zeros = at - last - 1;
            for (; zeros >= 16; zeros -= 16) out.put(ac.of[0xF0]);
            const magnitude m = looked_up_magnitude(value);
            put_with_value(out, ac.of[(zeros << 4) + m.size], m);
        }
        last = at;
        positions &= positions - 1;
    }
    if (last != 63) out.put(ac.of[0x00]);
    return natural[0];
}

// The most bits one block of three components can take: for each component,
// a DC and 63 AC codes of at most 16 bits, each with at most 16 value bits
// (the coefficients fit in 16 bits), and an end-of-block code.
constexpr size_t largest_block_bytes = 3 * (64 * 32 + 16) / 8;

// Blocks transformed at a time: few enough that their samples stay in the
// first-level cache on their way from pixels to coefficients.
constexpr size_t group_blocks = 8;

// Working memory for a group of at most group_blocks blocks side by side:
// samples in, Y, Cb and Cr, and the three components' coefficients in natural
// order. It lives on the coding thread's stack: a block from the heap on each
// band thread would make the allocator give every such thread a heap of its
// own, tens of megabytes of address space each, for 15 KB of work.
struct block_group_work {
    size_t stride = 0;  // floats per row of each plane: the group's width
    alignas(32) float planes[group_blocks * jpeg_block_side * jpeg_block_side * 6] = {};
    alignas(32) int16_t coefficients[group_blocks * jpeg_block_samples * 3] = {};

    explicit block_group_work(size_t blocks) : stride(blocks * jpeg_block_side) {}

    float* plane(int k) { return planes + k * stride * jpeg_block_side; }
    int16_t* component(int k, size_t blocks) {
        return coefficients + k * blocks * jpeg_block_samples;
    }
};

// Transforms blocks [first, first + blocks) of block row `block_row` (at most
// the group's room): edge blocks repeat the last column and row, as the
// writer clamps its coordinates; a grey image gives its sample as red, green
// and blue; alpha is not read.
void transform_block_group(image_view image, int block_row, int first, size_t blocks,
                           block_group_work& work) {
    const int channels = image.channels;
    const int green = channels > 2 ? 1 : 0;
    const int blue = channels > 2 ? 2 : 0;
    const size_t columns = blocks * jpeg_block_side;
    float* r = work.plane(0);
    float* g = work.plane(1);
    float* b = work.plane(2);
    const int first_column = first * jpeg_block_side;
    const int inside = std::clamp(image.width - first_column, 0, static_cast<int>(columns));
    for (int row = 0; row < jpeg_block_side; ++row) {
        const int y = std::min(block_row * jpeg_block_side + row, image.height - 1);
        const uint8_t* source =
            image.pixels +
            (static_cast<size_t>(y) * image.width + first_column) * static_cast<size_t>(channels);
        const size_t at = row * work.stride;
        for (int x = 0; x < inside; ++x) {
            const uint8_t* p = source + static_cast<size_t>(x) * channels;
            r[at + x] = p[0];
            g[at + x] = p[green];
            b[at + x] = p[blue];
        }
        const uint8_t* last =
            image.pixels + (static_cast<size_t>(y) * image.width + image.width - 1) *
                               static_cast<size_t>(channels);
        for (size_t x = static_cast<size_t>(inside); x < columns; ++x) {
            r[at + x] = last[0];
            g[at + x] = last[green];
            b[at + x] = last[blue];
        }
    }
    // Each plane row is `columns` long within a `stride` (>= columns); the
    // conversion runs over the whole rows.
    for (int row = 0; row < jpeg_block_side; ++row) {
        const size_t at = row * work.stride;
        convert_to_ycbcr(r + at, g + at, b + at, columns, work.plane(3) + at, work.plane(4) + at,
                         work.plane(5) + at);
    }
    const size_t room = work.stride / jpeg_block_side;
    for (int k = 0; k < 3; ++k)
        transform_blocks(work.plane(3 + k), work.stride, blocks, work.component(k, room));
}

// A band's entropy-coded bits, after one spare byte (where the bits before
// the band go when the bands are joined).
struct coded_band {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t bit_count = 0;
};

// Bytes after a band's last bit: room for the writer's last store, then
// zeros read by the joining.
constexpr size_t band_slack = 32;

struct band_plan {
    int block_rows = 0;
    int blocks_per_row = 0;
    int rows_per_band = 0;
    int64_t bands = 0;
};

band_plan plan_bands(image_view image, int threads) {
    band_plan plan;
    plan.block_rows = (image.height + jpeg_block_side - 1) / jpeg_block_side;
    plan.blocks_per_row = (image.width + jpeg_block_side - 1) / jpeg_block_side;
    // Several bands per thread, so that the threads stay busy while the bands
    // are joined in order, and at most about 4096 blocks each, so that the
    // first bytes go out early and little is held.
    const int for_threads = std::max(1, (plan.block_rows + 4 * threads - 1) / (4 * threads));
    const int for_memory = std::max(1, 4096 / plan.blocks_per_row);
    plan.rows_per_band = std::min(for_threads, for_memory);
    plan.bands = (plan.block_rows + plan.rows_per_band - 1) / plan.rows_per_band;
    return plan;
}

// The bytes a band's bits may take.
size_t band_capacity(const band_plan& plan) {
    return 1 + static_cast<size_t>(plan.rows_per_band) * plan.blocks_per_row * largest_block_bytes +
           band_slack;
}

// Codes the block rows of band `band` into `result`, with `bytes` (of
// band_capacity(plan) bytes) to hold them.
bool code_band(image_view image, const band_plan& plan, int64_t band,
               std::unique_ptr<uint8_t[]> bytes, coded_band& result) {
    block_group_work work(group_blocks);
    const int first_row = static_cast<int>(band * plan.rows_per_band);
    const int end_row = std::min(plan.block_rows, first_row + plan.rows_per_band);
    const size_t blocks = static_cast<size_t>(plan.blocks_per_row);
    // The DC values carry over from the block before: the previous row's last.
    int dc[3] = {0, 0, 0};
    if (first_row > 0) {
        block_group_work last(1);
        transform_block_group(image, first_row - 1, plan.blocks_per_row - 1, 1, last);
        for (int k = 0; k < 3; ++k) dc[k] = last.component(k, 1)[0];
    }
    result.bytes = std::move(bytes);
    if (!result.bytes) return false;
    bit_writer out(result.bytes.get() + 1);
    const huffman_table* dc_tables[3] = {&luminance_dc, &chrominance_dc, &chrominance_dc};
    const huffman_table* ac_tables[3] = {&luminance_ac, &chrominance_ac, &chrominance_ac};
    const adjacent_code_table* adjacent_tables[3] = {&luminance_adjacent, &chrominance_adjacent,
                                                     &chrominance_adjacent};
    for (int row = first_row; row < end_row; ++row) {
        for (size_t first = 0; first < blocks; first += group_blocks) {
            const size_t count = std::min(group_blocks, blocks - first);
            transform_block_group(image, row, static_cast<int>(first), count, work);
            for (size_t block = 0; block < count; ++block) {
                for (int k = 0; k < 3; ++k) {
                    dc[k] = encode_block(
                        out, work.component(k, group_blocks) + block * jpeg_block_samples, dc[k],
                        *dc_tables[k], *ac_tables[k], *adjacent_tables[k]);
                }
            }
        }
    }
    result.bit_count = out.finish();
    const size_t used = 1 + (result.bit_count + 7) / 8;
    std::memset(result.bytes.get() + used, 0, band_slack);
    return true;
}

uint8_t* put_stuffed(uint8_t* to, uint8_t byte) {
    *to++ = byte;
    if (byte == 0xFF) *to++ = 0;
    return to;
}

// Output byte i of a band whose bits follow `shift` bits held before it (in
// bits[-1]): ((bits[i - 1] << 8 | bits[i]) >> shift), its low 8 bits.
uint8_t joined_byte(const uint8_t* bits, size_t i, int shift) {
    const uint8_t* at = bits + i;  // at[-1] is within the band's bytes, i - 1 may not be
    return static_cast<uint8_t>(((at[-1] << 8) | at[0]) >> shift);
}

#if !QUILLFEN_HAVE_SSE2
uint64_t load_big_endian64(const uint8_t* in) {
    uint64_t value;
    std::memcpy(&value, in, sizeof value);
#if defined(__GNUC__)
    return __builtin_bswap64(value);
#else
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i, value >>= 8) swapped = (swapped << 8) | (value & 0xFF);
    return swapped;
#endif
}

bool has_a_byte_ff(uint64_t word) {
    const uint64_t inverted = ~word;
    return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
}

#endif

// Joins `whole` output bytes from `bits` (see joined_byte) into `to`, each
// 0xFF followed by a zero byte; returns the end of what it wrote.
uint8_t* join_bytes(const uint8_t* bits, size_t whole, int shift, uint8_t* to) {
    size_t i = 0;
#if QUILLFEN_HAVE_SSE2
    // Sixteen at a time: each byte with the one before it as a 16-bit lane,
    // shifted; stored as they are unless one is 0xFF.
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    const __m128i all_ones = _mm_set1_epi8(-1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (; i + 16 <= whole; i += 16) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i - 1));
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i));
        const __m128i first =
            _mm_and_si128(_mm_srl_epi16(_mm_unpacklo_epi8(here, before), count), low_byte);
        const __m128i second =
            _mm_and_si128(_mm_srl_epi16(_mm_unpackhi_epi8(here, before), count), low_byte);
        const __m128i joined = _mm_packus_epi16(first, second);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(joined, all_ones)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), joined);
            to += 16;
        } else {
            alignas(16) uint8_t bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes), joined);
            for (const uint8_t byte : bytes) to = put_stuffed(to, byte);
        }
    }
#else
    for (; i + 8 <= whole; i += 8) {
        const uint64_t word =
            (load_big_endian64(bits + i - 1) << (8 - shift)) | (bits[i + 7] >> shift);
        if (!has_a_byte_ff(word)) {
            store_big_endian64(to, word);
            to += 8;
        } else {
            for (int k = 56; k >= 0; k -= 8) to = put_stuffed(to, static_cast<uint8_t>(word >> k));
        }
    }
#endif
    for (; i < whole; ++i) to = put_stuffed(to, joined_byte(bits, i, shift));
    return to;
}

// Joins the bands' bits into the file's bytes, in order, with a zero byte
// after every 0xFF as the writer puts it: the bits left over from the bands
// so far (fewer than 8) go first.
class band_joiner {
public:
    // The bytes of `band` joined to what came before: `size` of them at
    // `data()`, valid until the next call.
    bool join(coded_band& band) {
        uint8_t* bits = band.bytes.get() + 1;
        bits[-1] = pending_;
        const int shift = pending_count_;
        const uint64_t total = band.bit_count + static_cast<uint64_t>(shift);
        const size_t whole = static_cast<size_t>(total / 8);
        if (!reserve(whole * 2)) return false;
        size_ = static_cast<size_t>(join_bytes(bits, whole, shift, out_.get()) - out_.get());
        pending_count_ = static_cast<int>(total % 8);
        pending_ =
            pending_count_ == 0
                ? 0
                : static_cast<uint8_t>(joined_byte(bits, whole, shift) >> (8 - pending_count_));
        return true;
    }

    // The end of the data: the leftover bits filled up with ones to a whole
    // byte (dropped when there are none), then the end-of-image marker.
    bool finish() {
        if (!reserve(4)) return false;
        uint8_t* to = out_.get();
        const uint32_t filled = (static_cast<uint32_t>(pending_) << 7) | 0x7F;
        const int count = pending_count_ + 7;
        if (count >= 8) to = put_stuffed(to, static_cast<uint8_t>(filled >> (count - 8)));
        *to++ = 0xFF;
        *to++ = 0xD9;
        size_ = static_cast<size_t>(to - out_.get());
        return true;
    }

    const uint8_t* data() const { return out_.get(); }
    size_t size() const { return size_; }

    // Room for `bytes` joined bytes; false when memory runs out.
    bool reserve(size_t bytes) {
        if (bytes <= capacity_) return true;
        out_.reset(new (std::nothrow) uint8_t[bytes]);
        capacity_ = out_ ? bytes : 0;
        return out_ != nullptr;
    }

private:
    std::unique_ptr<uint8_t[]> out_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    uint8_t pending_ = 0;  // the low pending_count_ bits
    int pending_count_ = 0;
};

void send(const byte_sink& sink, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
}

}  // namespace

operation_result write_jpeg(image_view image, const byte_sink& sink, int workers) {
    workers = std::max(workers, 1);
    if (operation_result check = check_image_to_encode(image); !check) return check;
    if (operation_result check = check_sides_for_format(image, "JPEG", largest_side); !check)
        return check;
    bool done = false;
    try {
        send(sink, file_header(image.width, image.height));
        const band_plan plan = plan_bands(image, workers);
        std::vector<coded_band> bands(static_cast<size_t>(plan.bands));
        block_pool band_bytes(band_capacity(plan));
        // Every block that the bands in flight hold, and the joiner's, is
        // taken from the heap here, on the calling thread, before the band
        // threads start: a heap block taken on a band thread (which makes and
        // delivers bands alike) would make the allocator give that thread a
        // heap of its own, tens of megabytes of address space each.
        const int64_t ahead = 3 * static_cast<int64_t>(workers) + 2;
        {
            std::vector<std::unique_ptr<uint8_t[]>> blocks;
            for (int64_t i = 0; i < std::min(plan.bands, ahead + 1); ++i)
                blocks.push_back(band_bytes.take());
            for (std::unique_ptr<uint8_t[]>& block : blocks) band_bytes.give_back(std::move(block));
        }
        band_joiner joiner;
        joiner.reserve(2 * band_capacity(plan));
        done = make_and_deliver_in_order(
            workers, plan.bands, ahead,
            [&](int64_t band) {
                return code_band(image, plan, band, band_bytes.take(),
                                 bands[static_cast<size_t>(band)]);
            },
            [&](int64_t band) {
                coded_band& coded = bands[static_cast<size_t>(band)];
                if (!joiner.join(coded)) return false;
                band_bytes.give_back(std::move(coded.bytes));
                if (joiner.size() > 0) sink(joiner.data(), joiner.size());
                return true;
            });
        if (done) {
            done = joiner.finish();
            if (done) sink(joiner.data(), joiner.size());
        }
    } catch (const std::exception&) {
        done = false;
    }
    // Only memory fails here: the band's own, or the sink's.
    if (!done) return failed(result_code::out_of_memory);
    return succeeded();
}

}  // namespace quillfen
