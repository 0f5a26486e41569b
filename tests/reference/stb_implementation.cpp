// The stb resizer's and writers' code, compiled once for the reference
// library only: no shipped program holds it.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// stb_dxt's BC5 blocks, the reference of the BC5 encoder.
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
