/*
 * Decides from a DDS header whether the file can be decoded and where its first level lies. The
 * fixed fields are read in file order through a cursor, then tested in turn: structure, kind of
 * texture, pixel format, image size, and the bytes that all mip levels need. Only a file that
 * passes every test leaves a filled layout. The magic is skipped without being compared, since
 * recognising the file is the work of is_dds_file.
 */
#include "io/decode/dds_header_check.h"

#include <cstring>
#include <string>

#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

// The header's flags and capabilities that the check reads.
constexpr uint32_t flag_depth = 0x800000;
constexpr uint32_t caps2_cube_map = 0x200;
constexpr uint32_t caps2_volume = 0x200000;
constexpr uint32_t pixel_format_alpha_pixels = 0x1;
constexpr uint32_t pixel_format_four_cc = 0x4;
constexpr uint32_t pixel_format_rgb = 0x40;
constexpr uint32_t misc_texture_cube = 0x4;
constexpr uint32_t dimension_texture_2d = 3;

// DXGI formats that are read.
constexpr uint32_t dxgi_r8g8b8a8_unorm = 28;
// The sRGB variants are accepted like the plain ones, and nothing in the layout records the
// difference.
constexpr uint32_t dxgi_r8g8b8a8_unorm_srgb = 29;
constexpr uint32_t dxgi_bc5_unorm = 83;
constexpr uint32_t dxgi_b8g8r8a8_unorm = 87;
// The X8 formats store a fourth byte that carries no alpha, but their pixels still take 4 bytes.
constexpr uint32_t dxgi_b8g8r8x8_unorm = 88;
constexpr uint32_t dxgi_b8g8r8a8_unorm_srgb = 91;
constexpr uint32_t dxgi_b8g8r8x8_unorm_srgb = 93;

// The parameter takes exactly four characters and the terminator; a literal of another length does
// not compile. The first character goes in the lowest byte, as next_u32_le reads it, so "DX10"
// gives 0x30315844. The casts to uint8_t keep a negative char from spreading its sign bits.
constexpr uint32_t four_cc(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

operation_result truncated_file() {
    return failed(result_code::truncated, "the file is truncated");
}

operation_result damaged_file(const std::string& what) {
    return failed(result_code::damaged, "the file is damaged: " + what);
}

operation_result unsupported(const std::string& what) {
    return failed(result_code::unsupported_image, what + " are not supported");
}

// BC5 takes 16 bytes for each 4 x 4 block, with partial blocks counted whole. A 10 x 6 level has 3
// x 2 blocks, so 96 bytes, against 240 with 32-bit pixels, and a 1 x 1 level still takes 16.
uint64_t level_bytes(dds_pixels pixels, uint64_t width, uint64_t height) {
    if (pixels == dds_pixels::bc5) return (width + 3) / 4 * ((height + 3) / 4) * 16;
    return width * height * 4;
}

// Each level halves both sizes, rounding down but not below 1, until both are 1. For 10 x 6 the
// levels are 10 x 6, 5 x 3, 2 x 1 and 1 x 1, so the count is 4.
uint32_t largest_level_count(uint64_t width, uint64_t height) {
    uint32_t count = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++count;
    }
    return count;
}

// Writes pixels and has_alpha before the later tests have passed, so on failure the layout may be
// half filled; check_dds_header clears it.
operation_result check(byte_source& source, dds_layout& layout) {
    source_cursor cursor{&source};
    skip_bytes(cursor, 4);  // the magic
    const uint32_t header_size = next_u32_le(cursor);
    const uint32_t flags = next_u32_le(cursor);
    // The height comes before the width in the file.
    const uint32_t height = next_u32_le(cursor);
    const uint32_t width = next_u32_le(cursor);
    next_u32_le(cursor);  // pitch or linear size: computed from the sizes instead
    const uint32_t depth = next_u32_le(cursor);
    const uint32_t mip_count = next_u32_le(cursor);
    // Passes over the reserved fields, from byte 32 to the pixel format at byte 76.
    skip_bytes(cursor, 44);
    const uint32_t format_size = next_u32_le(cursor);
    const uint32_t format_flags = next_u32_le(cursor);
    const uint32_t code = next_u32_le(cursor);
    const uint32_t bit_count = next_u32_le(cursor);
    const uint32_t red_mask = next_u32_le(cursor);
    const uint32_t green_mask = next_u32_le(cursor);
    const uint32_t blue_mask = next_u32_le(cursor);
    const uint32_t alpha_mask = next_u32_le(cursor);
    next_u32_le(cursor);  // caps
    const uint32_t caps2 = next_u32_le(cursor);
    skip_bytes(cursor, 12);
    // One test covers all the reads above, since past_end stays set. It must precede the size
    // tests: missing fields read as 0, and a short file would otherwise be called damaged.
    if (cursor.past_end) return truncated_file();
    if (header_size != 124) return damaged_file("the DDS header is not 124 bytes long");
    if (format_size != 32) return damaged_file("the DDS pixel format is not 32 bytes long");

    if ((caps2 & caps2_cube_map) != 0) return unsupported("DDS cube maps");
    // A depth of 0 or 1 is accepted even with its flag set, as the texture then has a single
    // slice.
    if ((caps2 & caps2_volume) != 0 || ((flags & flag_depth) != 0 && depth > 1))
        return unsupported("DDS volume textures");

    // When this flag is set the four-character code alone decides, and the bit count and masks are
    // ignored.
    if ((format_flags & pixel_format_four_cc) != 0) {
        if (code == four_cc("DX10")) {
            // The DX10 extension adds five fields of 4 bytes, so the pixels start at byte 148
            // instead of 128.
            const uint32_t format = next_u32_le(cursor);
            const uint32_t dimension = next_u32_le(cursor);
            const uint32_t misc = next_u32_le(cursor);
            const uint32_t array_size = next_u32_le(cursor);
            next_u32_le(cursor);  // alpha mode
            if (cursor.past_end) return truncated_file();
            if (dimension != dimension_texture_2d) return unsupported("DDS textures other than 2D");
            if ((misc & misc_texture_cube) != 0) return unsupported("DDS cube maps");
            if (array_size != 1) return unsupported("DDS texture arrays");
            switch (format) {
                case dxgi_bc5_unorm:
                    layout.pixels = dds_pixels::bc5;
                    break;
                case dxgi_r8g8b8a8_unorm:
                case dxgi_r8g8b8a8_unorm_srgb:
                    layout.pixels = dds_pixels::rgba;
                    layout.has_alpha = true;
                    break;
                case dxgi_b8g8r8a8_unorm:
                case dxgi_b8g8r8a8_unorm_srgb:
                    layout.pixels = dds_pixels::bgra;
                    layout.has_alpha = true;
                    break;
                case dxgi_b8g8r8x8_unorm:
                case dxgi_b8g8r8x8_unorm_srgb:
                    // has_alpha is left as check_dds_header reset it, so the unused byte is not
                    // taken for alpha.
                    layout.pixels = dds_pixels::bgra;
                    break;
                default:
                    return unsupported(
                        "DDS pixel formats other than BC5 and 8-bit RGBA or BGRA (DXGI format " +
                        std::to_string(format) + ")");
            }
        } else if (code == four_cc("ATI2") || code == four_cc("BC5U")) {
            layout.pixels = dds_pixels::bc5;
        } else {
            return unsupported("DDS pixel formats other than BC5 and 8-bit RGBA or BGRA");
        }
    } else if ((format_flags & pixel_format_rgb) != 0 && bit_count == 32 &&
               green_mask == 0x0000FF00u &&
               ((red_mask == 0x000000FFu && blue_mask == 0x00FF0000u) ||
                (red_mask == 0x00FF0000u && blue_mask == 0x000000FFu)) &&
               (alpha_mask == 0 || alpha_mask == 0xFF000000u)) {
        // Masks apply to the pixel read as a little-endian number, so a red mask in the lowest
        // byte means that red comes first in the file.
        layout.pixels = red_mask == 0x000000FFu ? dds_pixels::rgba : dds_pixels::bgra;
        // Alpha needs both the flag and a mask. With only one of them, the fourth byte counts as
        // unused.
        layout.has_alpha = (format_flags & pixel_format_alpha_pixels) != 0 && alpha_mask != 0;
    } else {
        return unsupported("DDS pixel formats other than BC5 and 8-bit RGBA or BGRA");
    }

    if (const operation_result size = check_image_size(width, height, layout.has_alpha ? 4 : 3);
        !size.ok())
        return size;
    // Writers leave the count 0 (or leave its flag out) for a single level.
    const uint32_t levels = mip_count == 0 ? 1 : mip_count;
    // This also bounds the loop below, which a count taken straight from the file could make run
    // billions of times. A 10 x 6 texture may declare 4 levels, but not 5.
    if (levels > largest_level_count(width, height))
        return damaged_file("the DDS header declares more mip levels (" + std::to_string(levels) +
                            ") than its sizes allow");
    uint64_t chain_bytes = 0;
    uint64_t w = width;
    uint64_t h = height;
    for (uint32_t i = 0; i < levels; ++i) {
        // For BC5 at 10 x 6 with 4 levels the sum is 96 + 32 + 16 + 16 = 160 bytes.
        chain_bytes += level_bytes(layout.pixels, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // The whole chain must be present, although the layout describes only the first level: a file
    // cut short in its smallest level is refused too.
    if (bytes_left(cursor) < chain_bytes) return truncated_file();
    layout.width = width;
    layout.height = height;
    // The cursor has not moved since the last header field, so it stands on the first byte of the
    // largest level.
    layout.data_offset = cursor.position;
    layout.data_bytes = level_bytes(layout.pixels, width, height);
    return succeeded();
}

}  // namespace

// A file of fewer than 4 bytes is simply not a DDS file. A failed read also gives false, and shows
// only in the source's flags.
bool is_dds_file(byte_source& source) {
    uint8_t magic[4] = {};
    return read_source(source, 0, magic, 4) == 4 && std::memcmp(magic, "DDS ", 4) == 0;
}

// The first reset matters as much as the last: check sets has_alpha only for some formats, so a
// value left from an earlier call would otherwise survive.
operation_result check_dds_header(byte_source& source, dds_layout& layout) {
    layout = dds_layout{};
    operation_result result = check(source, layout);
    if (!result.ok()) layout = dds_layout{};
    return result;
}

}  // namespace quillfen
