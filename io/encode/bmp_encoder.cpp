/*
 * Turns an image into a 24-bit BMP by sending a 54-byte header to the sink, then the pixel rows.
 * Sizes are worked out first, because the file size goes into the header and an oversized file
 * must be refused before the sink gets a byte. A row encoder specialised by channel count then
 * fills each row on its own, so rows can be produced in any order and joined afterwards.
 */
#include "io/encode/bmp_encoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>

#include "core/vector_extensions.h"
#include "io/encode/bmp_rows_avx2.h"
#include "io/encode/encoder_input.h"
#include "io/encode/ordered_chunks.h"

namespace quillfen {

namespace {

constexpr size_t header_size = 14 + 40;

// Shifts put the low byte first whatever the machine's byte order, as BMP fields require.
void put_u16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One row of pixels as B, G, R, then the padding's zero bytes.
template <int channels>
size_t encode_row(const uint8_t* p, int width, size_t padding, uint8_t* out) {
    uint8_t* const start = out;
    int x = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    // Only grey and RGB have vector kernels; the other channel counts go through the scalar loop
    // from x = 0.
    if constexpr (channels == 1 || channels == 3) {
        if (avx2_in_use()) {
            const size_t done = channels == 1
                                    ? bgr_from_grey_avx2(p, static_cast<size_t>(width), out)
                                    : bgr_from_rgb_avx2(p, static_cast<size_t>(width), out);
            // The kernel may stop short of the row's end, so all three cursors advance together
            // and the loop below does the rest: an RGB row of 10 pixels gets 8 here and 2 there.
            x = static_cast<int>(done);
            p += done * channels;
            out += done * 3;
        }
    }
#endif
    for (; x < width; ++x, p += channels, out += 3) {
        if constexpr (channels <= 2) {
            out[0] = out[1] = out[2] = p[0];
        } else if constexpr (channels == 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        } else {
            // Onto magenta (255, 0, 255); C++ division truncates toward zero.
            const int alpha = p[3];
            // The product lies in -65025..0, so the result stays within 0..255. For a sample of
            // 100 at alpha 128, -19840 / 255 truncates to -77 and gives 178, where rounding down
            // would give 177.
            out[0] = static_cast<uint8_t>(255 + ((p[2] - 255) * alpha) / 255);
            // Magenta has no green, so the blend reduces to a scaled sample.
            out[1] = static_cast<uint8_t>((p[1] * alpha) / 255);
            out[2] = static_cast<uint8_t>(255 + ((p[0] - 255) * alpha) / 255);
        }
    }
    std::memset(out, 0, padding);
    return static_cast<size_t>(out + padding - start);
}

size_t encode_row_of(int channels, const uint8_t* row, int width, size_t padding, uint8_t* out) {
    switch (channels) {
        case 1:
            return encode_row<1>(row, width, padding, out);
        case 2:
            return encode_row<2>(row, width, padding, out);
        case 3:
            return encode_row<3>(row, width, padding, out);
        default:
            return encode_row<4>(row, width, padding, out);
    }
}

// Bytes per row: three per pixel, padded to a multiple of 4.
size_t padded_row_bytes(int width) { return (static_cast<size_t>(width) * 3 + 3) / 4 * 4; }

// The file's size: the headers and the padded rows, in 64 bits.
uint64_t file_size_of(image_view image) {
    return header_size + padded_row_bytes(image.width) * static_cast<uint64_t>(image.height);
}

}  // namespace

operation_result write_bmp(image_view image, const byte_sink& sink, int workers) {
    if (operation_result check = check_image_to_encode(image); !check) return check;
    const int channels = image.channels;
    const size_t row_bytes = padded_row_bytes(image.width);
    // From 0 to 3 bytes: a width of 5 makes 15 bytes padded to 16, so 1; a width of 4 makes 12, so
    // 0.
    const size_t padding = row_bytes - static_cast<size_t>(image.width) * 3;
    const uint64_t file_size = file_size_of(image);
    if (file_size > std::numeric_limits<uint32_t>::max())
        return failed_with_detail(result_code::too_large_for_format,
                                  "BMP files hold at most 4 GiB");
    // File header, then the 40-byte information header: one plane of 24 bits,
    // no compression, a positive height (the bottom row first).
    uint8_t header[header_size] = {'B', 'M'};
    // Header fields not set below keep the zeros of the initializer.
    put_u32(header + 2, static_cast<uint32_t>(file_size));
    put_u32(header + 10, header_size);
    put_u32(header + 14, 40);
    put_u32(header + 18, static_cast<uint32_t>(image.width));
    put_u32(header + 22, static_cast<uint32_t>(image.height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    try {
        sink(header, sizeof header);
    } catch (const std::exception&) {
        return failed(result_code::out_of_memory);
    }
    const size_t source_row = static_cast<size_t>(image.width) * channels;
    return encode_rows_in_order(
        workers, image.height, row_bytes,
        [&](int row, uint8_t* out) {
            // With a height of 3, output rows 0, 1, 2 read image rows 2, 1, 0.
            const int y = image.height - 1 - row;  // bottom row first
            return encode_row_of(channels, image.pixels + static_cast<size_t>(y) * source_row,
                                 image.width, padding, out);
        },
        sink);
}

}  // namespace quillfen
