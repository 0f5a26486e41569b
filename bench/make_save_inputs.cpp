// Writes the inputs of the compose tool's save measurement: a smooth base of
// SIZE (default 4096) and a noise detail of half that size, RGB PNG files.
//   build/linux/bench/make-save-inputs FOLDER [SIZE]
//   taskset -c 0,1 build/linux/cli/quillfen-compose -v FOLDER/base.png FOLDER/detail.png out.png
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/save_images.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"

using namespace quillfen;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make-save-inputs FOLDER [SIZE]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int size = argc == 3 ? std::atoi(argv[2]) : 4096;
    if (size < 2 || size > 16384) {
        std::fprintf(stderr, "make-save-inputs: SIZE must be 2 to 16384\n");
        return 2;
    }
    image_data base = make_smooth_base(size, 3);
    image_data detail = make_noise(size / 2, 3, 7);
    int status = 0;
    operation_result result =
        save_image_utf8(base, folder + "/base.png", save_format::png, usable_core_count());
    if (result.ok())
        result =
            save_image_utf8(detail, folder + "/detail.png", save_format::png, usable_core_count());
    if (!result.ok()) {
        std::fprintf(stderr, "make-save-inputs: %s\n", result.reason.c_str());
        status = 1;
    }
    release_image(base);
    release_image(detail);
    return status;
}
