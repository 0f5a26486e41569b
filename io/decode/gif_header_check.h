#pragma once

// The header check of GIF files, made before they are decoded
// (the screen size).

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Refuses a GIF file whose header promises more than its bytes
// hold, or that the decoder would refuse or mishandle; fills `header`.
operation_result check_gif_header(byte_source& source, image_header& header);

}  // namespace quillfen
