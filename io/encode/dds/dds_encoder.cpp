#include "io/encode/dds/dds_encoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/normal_mip.h"
#include "core/parallel_bands.h"
#include "io/encode/dds/bc5_encoder.h"

namespace quillfen {

namespace {

// The header's flags (DDSD_*), capabilities (DDSCAPS_*) and pixel-format flag.
constexpr uint32_t flag_caps = 0x1;
constexpr uint32_t flag_height = 0x2;
constexpr uint32_t flag_width = 0x4;
constexpr uint32_t flag_pixel_format = 0x1000;
constexpr uint32_t flag_mip_count = 0x20000;
constexpr uint32_t flag_linear_size = 0x80000;
constexpr uint32_t caps_complex = 0x8;
constexpr uint32_t caps_texture = 0x1000;
constexpr uint32_t caps_mipmap = 0x400000;
constexpr uint32_t pixel_format_four_cc = 0x4;
constexpr uint32_t dimension_texture_2d = 3;

void put_u32(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

operation_result out_of_memory() {
    return failed(result_code::out_of_memory, "there is not enough memory to encode the image");
}

// Level 0's blocks handed to the sink at a time, about: small enough to stay
// in cache between being compressed and being written.
constexpr size_t piece_bytes = 512 * 1024;

// Block rows of a band of level 0: a band's blocks are worth a thread's start.
constexpr int32_t smallest_band_rows = 4;

// Every level after the first, made and compressed one after another into
// one block of memory in file order, so that their pages are touched once.
struct smaller_levels {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    bool made = false;
};

void make_smaller_levels(image_view image, int workers, smaller_levels& levels) {
    const std::vector<dds_level> layout = dds_bc5_levels(image.width, image.height);
    if (layout.size() < 2) {
        levels.made = true;
        return;
    }
    const uint64_t first = layout[1].offset;
    levels.size = static_cast<size_t>(layout.back().offset + layout.back().size - first);
    levels.bytes.reset(new (std::nothrow) uint8_t[levels.size]);
    if (!levels.bytes) return;
    image_data level;
    image_view above = image;
    for (size_t i = 1; i < layout.size(); ++i) {
        level = next_mip_level(above, workers);
        if (!has_image(level)) return;
        compress_bc5(level, levels.bytes.get() + (layout[i].offset - first), workers);
        above = level;
    }
    levels.made = true;
}

}  // namespace

std::vector<dds_level> dds_bc5_levels(int32_t width, int32_t height) {
    std::vector<dds_level> levels;
    const int32_t count = mip_level_count(width, height);
    uint64_t offset = dds_header_bytes;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t size = bc5_level_bytes(width, height);
        levels.push_back(dds_level{width, height, offset, size});
        offset += size;
        width = mip_side(width);
        height = mip_side(height);
    }
    return levels;
}

std::array<uint8_t, dds_header_bytes> dds_bc5_header(int32_t width, int32_t height) {
    std::array<uint8_t, dds_header_bytes> bytes{};
    uint8_t* h = bytes.data();
    std::memcpy(h, "DDS ", 4);
    const uint32_t levels = static_cast<uint32_t>(mip_level_count(width, height));
    uint8_t* header = h + 4;
    put_u32(header + 0, 124);
    put_u32(header + 4, flag_caps | flag_height | flag_width | flag_pixel_format | flag_mip_count |
                            flag_linear_size);
    put_u32(header + 8, static_cast<uint32_t>(height));
    put_u32(header + 12, static_cast<uint32_t>(width));
    put_u32(header + 16, static_cast<uint32_t>(bc5_level_bytes(width, height)));
    put_u32(header + 20, 0);  // depth
    put_u32(header + 24, levels);
    // 11 reserved words, then the pixel format at 72.
    uint8_t* format = header + 72;
    put_u32(format + 0, 32);
    put_u32(format + 4, pixel_format_four_cc);
    std::memcpy(format + 8, "DX10", 4);
    // Bit count and the four masks stay 0.
    put_u32(header + 104, caps_texture | (levels > 1 ? caps_complex | caps_mipmap : 0));
    // caps2 to caps4 and the last reserved word stay 0.
    uint8_t* extension = header + 124;
    put_u32(extension + 0, dxgi_format_bc5_unorm);
    put_u32(extension + 4, dimension_texture_2d);
    put_u32(extension + 8, 0);   // misc flag
    put_u32(extension + 12, 1);  // array size
    put_u32(extension + 16, 0);  // misc flags 2
    return bytes;
}

operation_result write_dds(image_view image, const byte_sink& sink, int workers) {
    if (!has_image(image) || (image.channels != 3 && image.channels != 4))
        return failed(result_code::invalid_request, "there is no image to save");
    // The linear size is a 32-bit field: level 0 must fit in it.
    if (bc5_level_bytes(image.width, image.height) > 0xFFFFFFFFu)
        return failed(result_code::too_large_for_format, "the image is too large for a DDS file");
    // Level 0 goes to the sink a piece of block rows at a time, each piece
    // compressed into the same buffer while it is still in cache.
    const int32_t block_rows = (image.height + 3) / 4;
    const size_t row_bytes = bc5_level_bytes(image.width, 1);
    const int32_t piece_rows = static_cast<int32_t>(std::min<int64_t>(
        block_rows, std::max<int64_t>(static_cast<int64_t>(piece_bytes / row_bytes),
                                      int64_t{smallest_band_rows} * std::max(workers, 1))));
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow)
                                         uint8_t[static_cast<size_t>(piece_rows) * row_bytes]);
    if (!piece) return out_of_memory();
    const bc5_path path = bc5_path_in_use();
    smaller_levels rest;
    try {
        // With more than one worker the smaller levels are made beside level
        // 0 and while it is handed to the sink; the thread is joined before
        // `rest` is read or left, whatever the sink does.
        std::jthread beside;
        if (workers > 1) {
            beside = std::jthread([&] {
                try {
                    make_smaller_levels(image, workers, rest);
                } catch (const std::exception&) {
                    rest.made = false;
                }
            });
        }
        const auto header = dds_bc5_header(image.width, image.height);
        sink(header.data(), header.size());
        for (int32_t first = 0; first < block_rows; first += piece_rows) {
            const int32_t rows = std::min(piece_rows, block_rows - first);
            run_in_bands(workers, rows, smallest_band_rows, [&](int64_t begin, int64_t end) {
                compress_bc5_rows(image, first + static_cast<int32_t>(begin),
                                  first + static_cast<int32_t>(end),
                                  piece.get() + static_cast<size_t>(begin) * row_bytes, path);
            });
            sink(piece.get(), static_cast<size_t>(rows) * row_bytes);
        }
        piece.reset();
        if (beside.joinable())
            beside.join();
        else
            make_smaller_levels(image, workers, rest);
        if (!rest.made) return out_of_memory();
        if (rest.size > 0) sink(rest.bytes.get(), rest.size);
    } catch (const std::exception&) {
        return out_of_memory();
    }
    return succeeded();
}

std::string encode_dds(image_view image, int workers) {
    std::string bytes;
    const byte_sink to_memory = [&](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
    };
    // Room for the whole file at once, so that the string does not grow by copies.
    if (has_image(image)) {
        try {
            const std::vector<dds_level> levels = dds_bc5_levels(image.width, image.height);
            bytes.reserve(levels.back().offset + levels.back().size);
        } catch (const std::exception&) {
            // Grown as needed instead.
        }
    }
    if (!write_dds(image, to_memory, workers)) bytes.clear();
    return bytes;
}

}  // namespace quillfen
