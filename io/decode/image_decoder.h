#pragma once

// The image decoder behind loading: a file's bytes, read through a byte
// source, checked (the header before the decoder, the sizes after it) and
// decoded by stb's decoder or, for DDS files, by our own.

#include "core/image_data.h"
#include "io/decode/byte_source.h"
#include "io/decode/loaded_image.h"

namespace quillfen {

// Decodes the bytes of `source`: refuses empty, truncated, damaged, too large
// and unsupported files with a reason, and widens grey images to colour. PNG,
// Photoshop and PNM files of 16-bit samples give 16-bit images; every other
// file 8-bit ones.
loaded_image decode_image(byte_source& source);

// Widens a decoded 1- or 2-channel image to 3 or 4 channels (grey copied to red,
// green and blue; alpha kept), in place, at its depth. 3- and 4-channel images
// are unchanged.
// Returns false, leaving the image as it was, when memory runs out.
bool expand_grey_to_colour(image_data& image);

}  // namespace quillfen
