#pragma once

// Hand-built image files for decoder tests, byte by byte, so that each one shows
// exactly the feature or fault it is named after.

#include <cstdint>
#include <string>

namespace quillfen {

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

// A BMP with a header of `header_size` bytes (12, 40, 56, 108 or 124) stating
// these fields, the default colour masks in the headers that hold them, and
// `pixel_bytes` after the header.
std::string build_bmp(uint32_t header_size, int32_t width, int32_t height, int bits,
                      int32_t compression, const std::string& pixel_bytes);

// `png` with `chunk` put right after its header chunk.
std::string with_png_chunk_after_header(const std::string& png, const std::string& chunk);

// One PNG chunk: length, type, data and checksum.
std::string png_chunk(const std::string& type, const std::string& data);

// The eight bytes every PNG file starts with.
std::string png_signature();

// A Radiance HDR header stating width x height, followed by `data`.
std::string build_hdr(int64_t width, int64_t height, const std::string& data);

// A Photoshop file of the given sizes in RGB colour mode, with empty colour
// mode, resource and layer sections, `compression` 0 (raw planes) or 1 (run
// length), followed by `data`.
std::string build_psd(uint32_t width, uint32_t height, int channels, int depth, int compression,
                      const std::string& data);

// A Targa file without palette: `image_type` 2 (colour), 3 (grey), 10 or 11
// (their run-length forms), followed by `data`. `descriptor` 0x20 stores rows
// top first.
std::string build_tga(int width, int height, int image_type, int bits, const std::string& data,
                      int descriptor = 0x20);

// A Softimage PIC file: the 104-byte header, one packet of 8-bit samples of
// compression `packet_type` (0 raw, 1 pure run, 2 mixed run) for the channels
// in `channel_mask` (0x80 red, 0x40 green, 0x20 blue, 0x10 alpha), then `data`.
std::string build_pic(int width, int height, int packet_type, int channel_mask,
                      const std::string& data);

// A JPEG start: SOI then one DHT segment whose table has `counts` codes of
// each length 1..16 and as many symbol bytes as they sum to, then EOI.
std::string build_jpeg_with_huffman_table(const int (&counts)[16]);

// A grey baseline JPEG stating width x height, with a quantisation table, one
// single-code Huffman table of each kind and a scan holding `scan_bytes`.
std::string build_grey_jpeg(int width, int height, const std::string& scan_bytes);

// One JPEG segment: the marker, the length and `data`.
std::string jpeg_segment(int marker, const std::string& data);

// A quantisation table segment (all steps 1) for table `id`.
std::string jpeg_quantisation_table(int id);

// A Huffman table segment for table `kind` (class << 4 | id) with `counts`
// codes of each length 1..16 and the given symbols.
std::string jpeg_huffman_table(int kind, const int (&counts)[16], const std::string& symbols);

// A frame header (`marker` 0xC0 baseline, 0xC2 progressive) stating width x
// height and `components`, three bytes each (id, sampling, quantisation table).
std::string jpeg_frame(int marker, int width, int height, const std::string& components);

// A scan header for `components`, two bytes each (id, DC << 4 | AC table),
// coding the spectrum from `start` to `end` at `approximation`.
std::string jpeg_scan(const std::string& components, int start = 0, int end = 63,
                      int approximation = 0);

// Little-endian readers for checking written headers.
uint32_t read_u16_le(const std::string& bytes, size_t offset);
uint32_t read_u32_le(const std::string& bytes, size_t offset);

}  // namespace quillfen
