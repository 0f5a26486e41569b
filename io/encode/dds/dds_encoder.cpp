#include "io/encode/dds/dds_encoder.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "core/normal_mip.h"
#include "core/parallel_bands.h"
#include "io/encode/dds/bc5_encoder.h"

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

// A level's blocks, made into a block of memory of its own.
struct level_blocks {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

bool compress_level(image_view level, level_blocks& blocks) {
    blocks.size = bc5_level_bytes(level.width, level.height);
    blocks.bytes.reset(new (std::nothrow) uint8_t[blocks.size]);
    if (!blocks.bytes) return false;
    compress_bc5(level, blocks.bytes.get());
    return true;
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

operation_result write_dds(image_view image, const byte_sink& sink) {
    if (!has_image(image) || (image.channels != 3 && image.channels != 4))
        return failed(result_code::invalid_request, "there is no image to save");
    // The linear size is a 32-bit field: level 0 must fit in it.
    if (bc5_level_bytes(image.width, image.height) > 0xFFFFFFFFu)
        return failed(result_code::too_large_for_format, "the image is too large for a DDS file");
    try {
        level_blocks blocks;
        if (!compress_level(image, blocks)) return out_of_memory();
        const auto header = dds_bc5_header(image.width, image.height);
        sink(header.data(), header.size());
        sink(blocks.bytes.get(), blocks.size);
        image_data level;
        image_view above = image;
        while (above.width > 1 || above.height > 1) {
            level = next_mip_level(above, worker_count());
            if (!has_image(level)) return out_of_memory();
            if (!compress_level(level, blocks)) return out_of_memory();
            sink(blocks.bytes.get(), blocks.size);
            above = level;
        }
    } catch (const std::exception&) {
        return out_of_memory();
    }
    return succeeded();
}

std::string encode_dds(image_view image) {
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
    if (!write_dds(image, to_memory)) bytes.clear();
    return bytes;
}
