#pragma once

// The Targa encoder: byte for byte the run-length file stb_image_write 1.16
// writes (rows bottom-up, samples B, G, R and alpha kept), rows encoded in
// bands over the cores and joined in order.

#include <string>

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/byte_sink.h"

// Encodes `image` (1 to 4 channels: grey, grey and alpha, RGB, RGBA) and passes
// the file's bytes to `sink` in order, the first while later rows are still
// being encoded, on worker_count() threads. Fails with too_large_for_format
// when a side exceeds 65535 pixels, invalid_request without an image or with
// another channel count, out_of_memory when the working memory cannot be had,
// file_error when the sink refuses bytes; the sink may by then have had part
// of the file.
operation_result encode_targa(image_view image, const byte_sink& sink);

// The same file in memory; empty on failure.
std::string encode_targa_to_memory(image_view image);
