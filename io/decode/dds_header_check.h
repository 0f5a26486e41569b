#pragma once

// What a DDS file's header says, checked against the file before anything is
// decoded: BC5 textures and uncompressed 8-bit RGBA or BGRA ones are read.

#include <cstdint>

#include "core/operation_result.h"
#include "io/decode/byte_source.h"

namespace quillfen {

// The pixel layouts of the DDS files that are read.
enum class dds_pixels {
    bc5,   // two BC4 channels, X and Y
    rgba,  // 32-bit pixels, bytes R, G, B, A
    bgra,  // 32-bit pixels, bytes B, G, R, A
};

// Where a DDS file's first image lies and what it holds.
struct dds_layout {
    uint32_t width = 0;
    uint32_t height = 0;
    dds_pixels pixels = dds_pixels::bc5;
    bool has_alpha = false;    // the fourth byte of 32-bit pixels is alpha
    uint64_t data_offset = 0;  // of the first level's pixels
    uint64_t data_bytes = 0;   // of the first level
};

// True when the bytes begin with the DDS magic "DDS ".
bool is_dds_file(byte_source& source);

// Reads and checks the header of a DDS file and fills `layout`. Refuses a
// header that ends early or levels that the file's bytes cannot hold
// (truncated), a header or pixel format of the wrong size, zero sizes or more
// levels than the sizes allow (damaged), sizes past what a loaded image may
// hold (too_large), and cube maps, volumes, arrays and pixel formats other
// than BC5 and 8-bit RGBA or BGRA (unsupported_image). `layout` is cleared
// on failure.
operation_result check_dds_header(byte_source& source, dds_layout& layout);

}  // namespace quillfen
