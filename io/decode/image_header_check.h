#pragma once

// Checks made on an image file's header before it is decoded: which decoder
// the bytes go to, and whether what the header promises fits in the file, in
// a composite and in what the decoder handles safely.

#include <cstdint>

#include "core/operation_result.h"
#include "io/byte_source.h"

// The formats the decoder recognises, by content.
enum class image_kind { unknown, png, bmp, gif, psd, pic, jpeg, pnm, hdr, tga };

// The decoder that takes these bytes, found with the decoder's own tests in
// the decoder's own order (so that a file goes where the decoder sends it).
image_kind identify_image_kind(byte_source& source);

// What a checked header states: the sizes, and the channels the decoder
// makes of the file before any widening (1 to 4).
struct image_header {
    uint64_t width = 0;
    uint64_t height = 0;
    int channels = 0;
};

// How far a check reads: the header alone (sizes and variant), or the whole
// file as the decoder would.
enum class check_scope { header, whole_file };

// Refuses, before decoding, a file whose header promises more pixels than its
// bytes can make (truncated), more than a loaded image may hold (too_large),
// no pixels or a structure that contradicts itself (damaged), or a variant
// that is not supported. Succeeds when nothing is found; the decoder then has
// the last word.
operation_result check_image_header(byte_source& source, image_kind kind);

// The same checks made on the header alone, which fill `header`. It is left
// empty on failure, and where the file is of a variant that the decoder
// refuses on its own before it states a size.
operation_result read_image_header(byte_source& source, image_kind kind, image_header& header);

// Refuses sizes past what a loaded image may hold: more than 16,777,216
// pixels a side, or more than 2 GiB of samples once widened to
// `loaded_channels` (3 or 4). Zero sizes are refused as damaged.
operation_result check_image_size(uint64_t width, uint64_t height, int loaded_channels);

// The most samples a loaded image (and so a composite) may hold.
inline constexpr uint64_t largest_image_samples = 0x7FFFFFFF;
