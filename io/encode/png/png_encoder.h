#pragma once

// PNG files with stb_image_write's bytes at its default settings, made with
// the rows filtered on several threads while one thread compresses them.

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Encodes `image` as the PNG file stbi_write_png makes of it with packed rows
// and its defaults (8-bit samples, colour type from the channel count, the
// filter of each row chosen by stb's estimate, compression level 8) and hands
// the file's bytes to `sink` in order, in pieces. Uses up to `workers`
// threads; the bytes do not depend on how many. Fails before reading a pixel
// or handing anything to `sink` when the image is empty or has other than 1
// to 4 channels (invalid_request) or is too large for the single data chunk
// stb writes (too_large_for_format); fails before handing anything on when
// memory runs out (out_of_memory); fails with out_of_memory when the sink
// throws, after which the sink may have had part of the file.
operation_result write_png(image_view image, const byte_sink& sink, int workers);

}  // namespace quillfen
