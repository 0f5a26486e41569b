#pragma once

// The kind of an image file, found by its content.

#include "io/decode/byte_source.h"

namespace quillfen {

// The formats the decoder recognises, by content.
enum class image_kind { unknown, png, bmp, gif, psd, pic, jpeg, pnm, hdr, tga };

// The decoder that takes these bytes, found with the decoder's own tests in
// the decoder's own order (so that a file goes where the decoder sends it).
image_kind identify_image_kind(byte_source& source);

}  // namespace quillfen
