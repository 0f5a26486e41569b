#pragma once

// The BMP encoder: byte for byte the 24-bit file stb_image_write 1.16 writes
// (rows bottom-up, padded to 4 bytes, samples B, G, R; grey written as grey),
// a 4-channel image blended onto magenta by its alpha first, rows encoded in
// bands over the cores and joined in order.

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Encodes `image` (1 to 4 channels) and hands the file's bytes to `sink` in
// order, in pieces, the first while later rows are still being encoded, on up
// to `workers` threads; the bytes do not depend on how many. A 4-channel
// pixel's colour c becomes bg + ((c - bg) * alpha) / 255 over
// bg = (255, 0, 255), the division truncating toward zero; a 2-channel
// image's alpha is dropped. Fails before handing anything to `sink` when the
// image is empty or has other than 1 to 4 channels (invalid_request) or the
// file would pass the 4 GiB its size field holds (too_large_for_format); fails
// with out_of_memory when memory runs out or the sink throws, after which the
// sink may have had part of the file.
operation_result write_bmp(image_view image, const byte_sink& sink, int workers);

}  // namespace quillfen
