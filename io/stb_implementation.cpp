// The one place where the stb decoder's code is compiled. The stb resizer and
// writers are references of the tests, compiled in tests/reference/.
// On Windows, narrow names given to stb are UTF-8 and opened as wide paths.
#define STBI_WINDOWS_UTF8

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "io/decoder_failure.h"

void clear_decoder_failure_reason() { stbi__g_failure_reason = nullptr; }
