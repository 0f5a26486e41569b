#pragma once

// The header check of JPEG files, made before they are decoded
// (the segments and scans walked as the decoder walks them).

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Refuses a JPEG file whose header promises more than its bytes
// hold, or that the decoder would refuse or mishandle; fills `header`.
operation_result check_jpeg_header(byte_source& source, check_scope scope, image_header& header);

}  // namespace quillfen
