#pragma once

// The PNG row filters and their choice written once over a vector of bytes,
// for every instruction set that runs them. Each lane computes exactly the
// byte the one-byte code computes, and the sums are exact integers, so every
// width makes the same choice and the same bytes.
//
// Included only by the sources that run it, each with its own `Lanes` type:
//   using vec = ...;                     `width` bytes
//   using sums = ...;                    64-bit running sums
//   static constexpr size_t width;
//   vec load(const uint8_t*);  void store(uint8_t*, vec);
//   vec sub(vec, vec);                   byte differences, modulo 256
//   vec average(vec a, vec b);           (a + b) >> 1 per byte
//   vec paeth(vec a, vec b, vec c);      the Paeth predictor per byte
//   sums zero_sums();
//   sums add_magnitudes(sums, vec);      adds |(int8_t) byte| of every lane
//   uint64_t total(sums);
// Every function is a member of the instantiation, so nothing compiled for a
// wider instruction set is shared with code that runs everywhere.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillfen {

namespace png_filter_kernels {

inline constexpr int filter_count = 5;

template <class Lanes>
struct kernel {
    using vec = typename Lanes::vec;

    // The Paeth predictor of one byte: of left, above and upper left, the
    // nearest to left + above - upper left, in that order on a tie.
    static int paeth_byte(int a, int b, int c) {
        const int p = a + b - c;
        const int pa = p > a ? p - a : a - p;
        const int pb = p > b ? p - b : b - p;
        const int pc = p > c ? p - c : c - p;
        if (pa <= pb && pa <= pc) return a;
        if (pb <= pc) return b;
        return c;
    }

    // Byte i of `row` under `filter`; a and c are 0 for the first pixel.
    static uint8_t filtered_byte(int filter, const uint8_t* row, const uint8_t* above, size_t i,
                                 size_t step) {
        const int z = row[i];
        const int a = i >= step ? row[i - step] : 0;
        const int b = above[i];
        const int c = i >= step ? above[i - step] : 0;
        switch (filter) {
            case 1:
                return static_cast<uint8_t>(z - a);
            case 2:
                return static_cast<uint8_t>(z - b);
            case 3:
                return static_cast<uint8_t>(z - ((a + b) >> 1));
            case 4:
                return static_cast<uint8_t>(z - paeth_byte(a, b, c));
            default:
                return static_cast<uint8_t>(z);
        }
    }

    static uint64_t magnitude(uint8_t byte) {
        const int value = static_cast<int8_t>(byte);
        return static_cast<uint64_t>(value < 0 ? -value : value);
    }

    static void add_scalar_sums(const uint8_t* row, const uint8_t* above, size_t begin, size_t end,
                                size_t step, uint64_t* sums) {
        for (size_t i = begin; i < end; ++i)
            for (int f = 0; f < filter_count; ++f)
                sums[f] += magnitude(filtered_byte(f, row, above, i, step));
    }

    static vec filter_vector(int filter, vec z, vec a, vec b, vec c) {
        switch (filter) {
            case 1:
                return Lanes::sub(z, a);
            case 2:
                return Lanes::sub(z, b);
            case 3:
                return Lanes::sub(z, Lanes::average(a, b));
            case 4:
                return Lanes::sub(z, Lanes::paeth(a, b, c));
            default:
                return z;
        }
    }

    static void filter_row(const uint8_t* row, const uint8_t* above, size_t row_bytes, int channels,
                           uint8_t* out) {
        const size_t step = static_cast<size_t>(channels);
        constexpr size_t width = Lanes::width;
        // The first pixel has nothing to its left; the vectors start after it.
        const size_t head = step < row_bytes ? step : row_bytes;
        const size_t vectors = row_bytes > head ? (row_bytes - head) / width : 0;
        const size_t tail = head + vectors * width;

        uint64_t sums[filter_count] = {};
        add_scalar_sums(row, above, 0, head, step, sums);
        {
            auto none = Lanes::zero_sums(), sub = none, up = none, average = none, paeth = none;
            for (size_t v = 0; v < vectors; ++v) {
                const size_t i = head + v * width;
                const vec z = Lanes::load(row + i);
                const vec a = Lanes::load(row + i - step);
                const vec b = Lanes::load(above + i);
                const vec c = Lanes::load(above + i - step);
                none = Lanes::add_magnitudes(none, z);
                sub = Lanes::add_magnitudes(sub, Lanes::sub(z, a));
                up = Lanes::add_magnitudes(up, Lanes::sub(z, b));
                average = Lanes::add_magnitudes(average, Lanes::sub(z, Lanes::average(a, b)));
                paeth = Lanes::add_magnitudes(paeth, Lanes::sub(z, Lanes::paeth(a, b, c)));
            }
            sums[0] += Lanes::total(none);
            sums[1] += Lanes::total(sub);
            sums[2] += Lanes::total(up);
            sums[3] += Lanes::total(average);
            sums[4] += Lanes::total(paeth);
        }
        add_scalar_sums(row, above, tail, row_bytes, step, sums);

        int best = 0;
        for (int f = 1; f < filter_count; ++f)
            if (sums[f] < sums[best]) best = f;

        out[0] = static_cast<uint8_t>(best);
        uint8_t* filtered = out + 1;
        for (size_t i = 0; i < head; ++i) filtered[i] = filtered_byte(best, row, above, i, step);
        if (best == 0) {
            std::memcpy(filtered + head, row + head, row_bytes - head);
            return;
        }
        for (size_t v = 0; v < vectors; ++v) {
            const size_t i = head + v * width;
            Lanes::store(filtered + i,
                         filter_vector(best, Lanes::load(row + i), Lanes::load(row + i - step),
                                       Lanes::load(above + i), Lanes::load(above + i - step)));
        }
        for (size_t i = tail; i < row_bytes; ++i)
            filtered[i] = filtered_byte(best, row, above, i, step);
    }
};

}  // namespace png_filter_kernels

}  // namespace quillfen
