// libFuzzer target: the size probe over any bytes in memory. A size it gives
// is one the header checks passed, and a load of the same bytes that succeeds
// gives that size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "io/decode/image_probe.h"
#include "io/image_loading.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    image_size probed{1, 1, 1};
    const bool known = probe_image_size_from_memory(bytes, probed);
    if (known) {
        require(probed.width >= 1 && probed.height >= 1 && probed.width <= (1 << 24) &&
                    probed.height <= (1 << 24),
                "a probed size is within what a loaded image may hold a side");
        require(probed.channels >= 1 && probed.channels <= 4, "a probe gives 1 to 4 channels");
        require(probed.depth == 8 || probed.depth == 16, "a probe gives 8 or 16 bits a sample");
        require(int64_t{probed.width} * probed.height * 3 * (probed.depth / 8) <= 0x7FFFFFFF,
                "a probed size is within what a composite may hold");
    } else {
        require(probed.width == 0 && probed.height == 0 && probed.channels == 0,
                "a probe that gives no size leaves the record empty");
    }
    if (is_large_gif_screen(bytes)) return 0;
    loaded_image loaded = load_image_from_memory(bytes);
    require_sound_load(loaded);
    if (loaded.result.ok())
        require(known && probed.width == loaded.image.width &&
                    probed.height == loaded.image.height && probed.depth == loaded.image.depth,
                "a file that loads has the size and depth its probe gives");
    return 0;
}
