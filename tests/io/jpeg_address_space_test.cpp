// The JPEG save of a large composite within the address space that the other
// saves need, for hosts that cap virtual memory.

#include <gtest/gtest.h>

#include <string>

#include "core/image_data.h"
#include "io/files/path_conversion.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// A 4096 x 4096 save, once the band threads exist (a PNG save has started
// them), within 400 MB more than is mapped: the PNG save needs about 100 MB
// here and the JPEG save about 150 MB; a JPEG save that takes heap blocks on
// its band threads makes the allocator map a heap for each (over 1 GB on 15
// cores).
TEST(JpegAddressSpace, ALargeSaveFitsWhereThePngSaveFits) {
    temp_folder folder;
    image_data image = make_random_image(4096, 4096, 3, 91);
    const std::string warm_up = folder.file("warm-up.png");
    ASSERT_TRUE(save_image_utf8(image, warm_up, save_format::png, usable_core_count()));
    for (const save_format format : {save_format::png, save_format::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string target = folder.file(format == save_format::png ? "a.png" : "a.jpg");
        operation_result saved = failed(result_code::invalid_request, "not run");
        if (!run_with_address_space_capped(400u << 20, [&] {
                saved = save_image_utf8(image, target, format, usable_core_count());
            }))
            GTEST_SKIP() << "no address-space cap on this platform";
        EXPECT_TRUE(saved) << saved.reason;
        // The bytes are those of the save without the cap.
        // (Compared as a whole: the files are megabytes long.)
        EXPECT_TRUE(read_file_bytes(path_from_utf8(target)) ==
                    encode_image(image, format, usable_core_count()));
    }
}

}  // namespace
