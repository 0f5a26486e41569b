#pragma once

// The header check of BMP files, made before they are decoded
// (uncompressed rows and bit fields, the only kinds the decoder takes).

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"

namespace quillfen {

// Refuses a BMP file whose header promises more than its bytes
// hold, or that the decoder would refuse or mishandle; fills `header`.
operation_result check_bmp_header(byte_source& source, check_scope scope, image_header& header);

}  // namespace quillfen
