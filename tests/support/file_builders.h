#pragma once

#include <cstdint>
#include <string>

// Hand-built image files for decoder tests, byte by byte, so that each one shows
// exactly the feature or fault it is named after.

// A PNG with the given header fields and raw (unfiltered) rows, stored without
// compression. `row_bytes` is the size of one row's samples.
std::string build_png(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                      const std::string& samples_without_filter_bytes, size_t row_bytes);

// A binary PPM (P6) or PGM (P5) with the given header text after the magic.
std::string build_pnm(char kind, const std::string& header_after_magic, const std::string& samples);

// A flat (not run-length) Radiance HDR file of width x 1 RGBE pixels.
std::string build_hdr_row(int width, const std::string& rgbe_samples);

// A 24-bit uncompressed BMP whose header states these sizes, with `pixel_bytes`
// as pixel data.
std::string build_bmp_header_only(int32_t width, int32_t height, const std::string& pixel_bytes);

// Little-endian readers for checking written headers.
uint32_t read_u16_le(const std::string& bytes, size_t offset);
uint32_t read_u32_le(const std::string& bytes, size_t offset);
