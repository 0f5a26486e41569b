// libFuzzer target: the loader over any bytes in memory, with the same checks
// as a load from disk; every result must be a sound one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "io/image_loading.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (is_large_gif_screen(bytes)) return -1;
    loaded_image loaded = load_image_from_memory(bytes);
    require_sound_load(loaded);
    return 0;
}
