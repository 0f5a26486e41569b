#pragma once

// PNG files of 16-bit samples: the rows filtered over 2-byte samples and
// compressed with zlib in independent pieces on several threads, each piece
// primed with the 32 KiB of filtered bytes before it, so that the pieces join
// into one deflate stream.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/image16.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Encodes `image` (1 to 4 channels: grey, grey and alpha, RGB, RGBA) as a PNG
// file of 16-bit samples and hands its bytes to `sink` in order, in pieces.
// Each row takes the filter whose filtered bytes, read as signed, have the
// smallest sum of magnitudes (the lower number on a tie), with the pixel 2 x
// channels bytes wide. Uses up to `workers` threads (at least 1); the file
// does not depend on how many. Fails before handing anything to `sink` when
// the image is empty or has other than 1 to 4 channels (invalid_request); a
// failure of memory stops it with out_of_memory, possibly after part of the
// file went to `sink`. An exception thrown by `sink` stops the encoding and
// leaves this function once every thread has stopped.
operation_result write_png16(image16_view image, const byte_sink& sink, int workers);

// The same file in memory; empty on failure.
std::string encode_png16(image16_view image, int workers);

// Filters one row of `samples` 16-bit samples (channels to a pixel) as
// write_png16 does: writes the filter's number to out[0] and the filtered
// big-endian bytes to out[1 .. 2 x samples]. `above` is the row above, null
// for the first row (read as zeros). `scratch` holds 4 x samples bytes.
// Uses AVX2 when `use_avx2` (the caller checks avx2_in_use()).
void filter_png16_row(const uint16_t* row, const uint16_t* above, size_t samples, int channels,
                      bool use_avx2, uint8_t* scratch, uint8_t* out);

}  // namespace quillfen
