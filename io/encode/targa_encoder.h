#pragma once

// The Targa encoder: byte for byte the run-length file stb_image_write 1.16
// writes (rows bottom-up, samples B, G, R and alpha kept), rows encoded in
// bands over the cores and joined in order.

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Encodes `image` (1 to 4 channels: grey, grey and alpha, RGB, RGBA) and hands
// the file's bytes to `sink` in order, in pieces, the first while later rows
// are still being encoded, on up to `workers` threads; the bytes do not
// depend on how many. Fails before handing anything to `sink` when the image
// is empty or has other than 1 to 4 channels (invalid_request) or a side
// exceeds 65535 pixels (too_large_for_format); fails with out_of_memory when
// memory runs out or the sink throws, after which the sink may have had part
// of the file.
operation_result write_targa(image_view image, const byte_sink& sink, int workers);

}  // namespace quillfen
