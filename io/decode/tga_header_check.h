#pragma once

// The header check of Targa files, made before they are decoded
// (raw or run-length pixels after an optional palette).

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Refuses a Targa file whose header promises more than its bytes
// hold, or that the decoder would refuse or mishandle; fills `header`.
operation_result check_tga_header(byte_source& source, check_scope scope, image_header& header);

}  // namespace quillfen
