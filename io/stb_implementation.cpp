// The one place where the stb decoder's and writers' code is compiled (the
// stb resizer, a reference of the tests, is compiled with them, in tests/reference/).
// On Windows, narrow names given to stb are UTF-8 and opened as wide paths.
#define STBI_WINDOWS_UTF8
#define STBIW_WINDOWS_UTF8

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "io/decoder_failure.h"

void clear_decoder_failure_reason() { stbi__g_failure_reason = nullptr; }
