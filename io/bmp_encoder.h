#pragma once

// The BMP encoder: byte for byte the 24-bit file stb_image_write 1.16 writes
// (rows bottom-up, padded to 4 bytes, samples B, G, R; grey written as grey),
// a 4-channel image blended onto magenta by its alpha first, rows encoded in
// bands over the cores and joined in order.

#include <string>

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/byte_sink.h"

// Encodes `image` (1 to 4 channels) and passes the file's bytes to `sink` in
// order, the first while later rows are still being encoded, on
// worker_count() threads. A 4-channel pixel's colour c becomes
// bg + ((c - bg) * alpha) / 255 over bg = (255, 0, 255), the division
// truncating toward zero; a 2-channel image's alpha is dropped. Fails with
// too_large_for_format when the file would pass 4 GiB (its size field's
// limit), invalid_request without an image or with another channel count,
// out_of_memory when the working memory cannot be had, file_error when the
// sink refuses bytes; the sink may by then have had part of the file.
operation_result encode_bmp(image_view image, const byte_sink& sink);

// The same file in memory; empty on failure.
std::string encode_bmp_to_memory(image_view image);
