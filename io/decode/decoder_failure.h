#pragma once

namespace quillfen {

// Access to the decoder's own failure text, which lives with the decoder's code.

// Forgets the text of the last failure, so that a failure that sets none is
// not read as an earlier one's.
void clear_decoder_failure_reason();

}  // namespace quillfen
