/*
 * Turns the first level of a DDS file into an image of 3 or 4 bytes a pixel. The header check runs
 * first and supplies the layout, which gives the image's size, the channel count, the decoding
 * loop and the offset of the data. Both loops read one row of blocks or pixels at a time into a
 * temporary buffer and write straight into the allocated image. A failure at any step returns an
 * empty image with its result, so partly decoded pixels are never handed out.
 */
#include "io/decode/dds_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "io/decode/bc4_block.h"
#include "io/decode/dds_header_check.h"
#include "io/files/file_errors.h"

namespace quillfen {

namespace {

loaded_image refused(operation_result result) {
    return loaded_image{image_data{}, std::move(result)};
}

// The Z byte of every pair of decoded X and Y bytes would take 64 KiB; the
// square root per pixel is cheap next to the file's reading.
uint8_t rebuilt_z(uint8_t x_byte, uint8_t y_byte, const double* signed_value) {
    // The clamp handles pairs outside the unit circle: bytes 255 and 255 give 1 - 1 - 1 = -1,
    // taken as 0, so z is 0 and 127.5 rounds to 128. As z is never negative, the result lies
    // between 128 and 255.
    const double x = signed_value[x_byte];
    const double y = signed_value[y_byte];
    const double z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
    return static_cast<uint8_t>(std::lround((z + 1.0) * 0.5 * 255.0));
}

bool read_exactly(byte_source& source, uint64_t offset, uint8_t* out, size_t count) {
    return read_source(source, offset, out, count) == count;
}

// The source keeps flags but no errno, so EIO stands for a failed read. With no flag set, the
// source simply ended before the wanted bytes.
operation_result read_failure(const byte_source& source) {
    if (source_read_failed(source))
        return failed(result_code::file_error, source_file_shrank(source)
                                                   ? "the file changed while it was read"
                                                   : describe_file_error(EIO));
    return failed(result_code::truncated, "the file is truncated");
}

operation_result decode_bc5(byte_source& source, const dds_layout& layout, image_data& image) {
    double signed_value[256];
    // Maps byte 0 to -1 and byte 255 to 1. No byte gives exactly 0: 127 and 128 fall just either
    // side of it.
    for (int b = 0; b < 256; ++b) signed_value[b] = b / 255.0 * 2.0 - 1.0;
    // Partial blocks at the edges are stored whole, so the counts round up: a width of 10 takes 3
    // blocks, or 48 bytes a row.
    const uint32_t blocks_wide = (layout.width + 3) / 4;
    const uint32_t blocks_high = (layout.height + 3) / 4;
    const size_t row_bytes = static_cast<size_t>(blocks_wide) * 16;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_bytes]);
    if (!row) return failed(result_code::out_of_memory, "not enough memory to decode the image");
    for (uint32_t by = 0; by < blocks_high; ++by) {
        if (!read_exactly(source, layout.data_offset + by * static_cast<uint64_t>(row_bytes),
                          row.get(), row_bytes))
            return read_failure(source);
        for (uint32_t bx = 0; bx < blocks_wide; ++bx) {
            uint8_t x[16];
            uint8_t y[16];
            // Each 16-byte block is two BC4 blocks, X in the first 8 bytes and Y in the last 8.
            decode_bc4_block(row.get() + bx * 16, x);
            decode_bc4_block(row.get() + bx * 16 + 8, y);
            // The bounds drop the padding of edge blocks. At a width of 10, the third block covers
            // columns 8 to 11 and only 8 and 9 are written; without the test the rest would spill
            // into the next row or past the image.
            for (uint32_t r = 0; r < 4 && by * 4 + r < layout.height; ++r) {
                for (uint32_t c = 0; c < 4 && bx * 4 + c < layout.width; ++c) {
                    uint8_t* p =
                        image.pixels +
                        ((static_cast<size_t>(by) * 4 + r) * layout.width + bx * 4 + c) * 3;
                    p[0] = x[r * 4 + c];
                    p[1] = y[r * 4 + c];
                    // Z comes from the rounded bytes just stored, so it matches the X and Y that
                    // the image holds.
                    p[2] = rebuilt_z(p[0], p[1], signed_value);
                }
            }
        }
    }
    return succeeded();
}

// Rows are taken as tightly packed, 4 bytes a pixel, whatever pitch the header states.
operation_result decode_32_bit(byte_source& source, const dds_layout& layout, image_data& image) {
    const size_t row_bytes = static_cast<size_t>(layout.width) * 4;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_bytes]);
    if (!row) return failed(result_code::out_of_memory, "not enough memory to decode the image");
    const bool bgr = layout.pixels == dds_pixels::bgra;
    const size_t channels = static_cast<size_t>(image.channels);
    for (uint32_t y = 0; y < layout.height; ++y) {
        if (!read_exactly(source, layout.data_offset + y * static_cast<uint64_t>(row_bytes),
                          row.get(), row_bytes))
            return read_failure(source);
        uint8_t* out = image.pixels + static_cast<size_t>(y) * layout.width * channels;
        for (uint32_t x = 0; x < layout.width; ++x, out += channels) {
            const uint8_t* p = row.get() + static_cast<size_t>(x) * 4;
            out[0] = bgr ? p[2] : p[0];
            out[1] = p[1];
            out[2] = bgr ? p[0] : p[2];
            // With 3 channels the fourth byte of the file's pixel is dropped.
            if (channels == 4) out[3] = p[3];
        }
    }
    return succeeded();
}

}  // namespace

loaded_image decode_dds(byte_source& source) {
    dds_layout layout;
    operation_result checked = check_dds_header(source, layout);
    // Tested before the check's own result: a failed read also runs the cursor past its end, which
    // the check would report as a truncated file.
    if (source_read_failed(source)) return refused(read_failure(source));
    if (!checked.ok()) return refused(std::move(checked));
    // decode_bc5 writes 3 bytes a pixel, so BC5 must get 3 channels here.
    const int32_t channels = layout.pixels != dds_pixels::bc5 && layout.has_alpha ? 4 : 3;
    image_data image = allocate_image(static_cast<int32_t>(layout.width),
                                      static_cast<int32_t>(layout.height), channels);
    if (!has_image(image))
        return refused(failed(result_code::out_of_memory, "not enough memory to decode the image"));
    operation_result decoded = layout.pixels == dds_pixels::bc5
                                   ? decode_bc5(source, layout, image)
                                   : decode_32_bit(source, layout, image);
    if (!decoded.ok()) return refused(std::move(decoded));
    return loaded_image{std::move(image), succeeded()};
}

}  // namespace quillfen
