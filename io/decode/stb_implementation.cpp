// The one place where the stb decoder's code is compiled. The stb resizer and
// writers are references of the tests, compiled in tests/reference/.
// On Windows, narrow names given to stb are UTF-8 and opened as wide paths.
#define STBI_WINDOWS_UTF8

// Every block the decoder takes starts zeroed. Damaged files can leave parts
// of its blocks unwritten (a JPEG component no scan codes, a scan cut short at
// a missing restart marker, tables never defined); zeroed, what they give is
// the same whatever the heap held before.
#include <cstdlib>
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(block, size) std::realloc(block, size)
#define STBI_FREE(block) std::free(block)

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "io/decode/decoder_failure.h"

namespace quillfen {

void clear_decoder_failure_reason() { stbi__g_failure_reason = nullptr; }

}  // namespace quillfen
