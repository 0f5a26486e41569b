#pragma once

// The JPEG encoder: byte for byte the file stb_image_write 1.16 writes at
// quality 100 (no chroma subsampling, every quantiser entry 1), with the
// blocks transformed in bands over the cores and the entropy coding done per
// band and joined in order.

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Encodes `image` (1 to 4 channels: grey, grey and alpha, RGB, RGBA; alpha is
// dropped) and hands the file's bytes to `sink` in order, in pieces, the first
// while later rows are still being encoded, on up to `workers` threads;
// the bytes do not depend on how many. Fails before handing anything to `sink`
// when the image is empty or has other than 1 to 4 channels
// (invalid_request) or a side exceeds 65535 pixels (too_large_for_format);
// fails with out_of_memory when memory runs out or the sink throws, after
// which the sink may have had part of the file.
operation_result write_jpeg(image_view image, const byte_sink& sink, int workers);

}  // namespace quillfen
