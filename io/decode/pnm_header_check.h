#pragma once

// The header check of PPM and PGM files, made before they are decoded
// (the header read as the decoder reads it).

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Refuses a PPM and PGM file whose header promises more than its bytes
// hold, or that the decoder would refuse or mishandle; fills `header`.
operation_result check_pnm_header(byte_source& source, check_scope scope, image_header& header);

}  // namespace quillfen
