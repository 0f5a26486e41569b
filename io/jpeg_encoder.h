#pragma once

// The JPEG encoder: byte for byte the file stb_image_write 1.16 writes at
// quality 100 (no chroma subsampling, every quantiser entry 1), with the
// blocks transformed in bands over the cores and the entropy coding done per
// band and joined in order.

#include <string>

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/byte_sink.h"

// Encodes `image` (1 to 4 channels: grey, grey and alpha, RGB, RGBA; alpha is
// dropped) and passes the file's bytes to `sink` in order, the first while
// later rows are still being encoded, on worker_count() threads. Fails with
// too_large_for_format when a side exceeds 65535 pixels, invalid_request
// without an image or with another channel count, out_of_memory when the
// working memory cannot be had, file_error when the sink refuses bytes; the
// sink may by then have had part of the file.
operation_result encode_jpeg(image_view image, const byte_sink& sink);

// The same file in memory; empty on failure.
std::string encode_jpeg_to_memory(image_view image);
