#pragma once

// The DDS writer: a normal map as a BC5 texture (DXGI_FORMAT_BC5_UNORM, in the
// DX10 extension of the header) with its whole mip chain down to 1 x 1, each
// level renormalised from the level above (core/normal_mip.h) and then
// compressed (io/encode/dds/bc5_encoder.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// The magic, the DDS header and its DX10 extension: 4 + 124 + 20 bytes.
inline constexpr size_t dds_header_bytes = 148;

// The DXGI format number of BC5 with unsigned normalised channels.
inline constexpr uint32_t dxgi_format_bc5_unorm = 83;

// One level of the file: its sizes and where its blocks lie.
struct dds_level {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t offset = 0;  // from the start of the file
    uint64_t size = 0;    // bytes of its blocks
};

// The levels of a BC5 file of a width x height map, largest first, down to
// 1 x 1; empty when a size is not positive.
std::vector<dds_level> dds_bc5_levels(int32_t width, int32_t height);

// The file's first bytes for a width x height map with every level: the magic
// "DDS ", the header (caps, height, width, pixel format, mip count and linear
// size flagged; the linear size level 0's bytes; the pixel format the
// four-character code "DX10"; caps texture, and mipmap and complex when there
// is more than one level) and the DX10 extension (BC5_UNORM, a 2D texture, an
// array of one, no other flags). Sizes must be positive.
std::array<uint8_t, dds_header_bytes> dds_bc5_header(int32_t width, int32_t height);

// Encodes `image` (3 or 4 channels: sample 0 is X, 1 is Y, 2 is Z, alpha is
// dropped) as a BC5 DDS file with its whole mip chain and hands the bytes to
// `sink` in order, level by level. An image of 16-bit samples gives blocks
// chosen against its 16-bit samples (encode_bc4_block16) and a mip chain made
// at 16 bits; an 8-bit one the 8-bit blocks and chain. Blocks at the right and bottom edges repeat
// the edge pixels. Fails before handing anything to `sink` when there is no
// image or it has other than 3 or 4 channels (invalid_request); fails with
// out_of_memory when memory runs out or the sink throws, after which the sink
// may have had part of the file.
operation_result write_dds(image_view image, const byte_sink& sink, int workers);

// The same file in memory; empty on failure.
std::string encode_dds(image_view image, int workers);

}  // namespace quillfen
