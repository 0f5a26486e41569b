#pragma once

// The walk over a PNG file's chunks made before it is decoded: every chunk's
// checksum, and what the header promises against the image data present.

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Reads every chunk up to IEND, as the decoder would, and refuses a file whose
// chunk checksum does not match (damaged), that ends inside a chunk or before
// IEND (truncated), whose sizes pass what a loaded image may hold, or whose
// image data is far too short for the pixels its header states. With the
// header scope, only the first chunk, which must be the header, is read.
// Fills `header` with what the header chunk states.
operation_result check_png_chunks(byte_source& source, check_scope scope, image_header& header);

}  // namespace quillfen
