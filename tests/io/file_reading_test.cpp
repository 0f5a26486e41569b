// Files read for decoding: opened by any name, and a file that changes while
// it is read told apart from a failing disk.

#include "io/files/file_reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/decode/byte_source.h"
#include "io/files/path_conversion.h"
#include "tests/support/temp_folder.h"

using namespace quillfen;

namespace {

TEST(FileReading, AFileCutShortWhileItIsReadIsToldApart) {
    const struct {
        size_t size;
        size_t cut_to;
        size_t read_at;
        size_t read_count;
    } cases[] = {
        {100000, 40000, 0, 100000},  // one large read straight into the caller's block
        {100000, 40000, 50000, 10},  // a small one, through the buffer, past the new end
        {100000, 40000, 39990, 20},  // across the new end
        {100000, 0, 50000, 100},     // emptied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cut_to << " of " << c.size << ", read " << c.read_count
                                        << " at " << c.read_at);
        temp_folder folder;
        const std::filesystem::path path = folder.path / "input.png";
        write_file_bytes(path, std::string(c.size, 'p'));
        const owned_file file = open_for_reading(path);
        ASSERT_TRUE(file);
        byte_source source;
        open_file_source(source, file.get());
        ASSERT_EQ(source_size(source), c.size);
        std::filesystem::resize_file(path, c.cut_to);
        std::string out(c.read_count, '\0');
        const size_t got =
            read_source(source, c.read_at, reinterpret_cast<uint8_t*>(out.data()), c.read_count);
        EXPECT_LT(got, c.read_count);
        EXPECT_TRUE(source_read_failed(source));
        EXPECT_TRUE(source_file_shrank(source));
    }

    // A file read whole as it was opened is neither.
    temp_folder folder;
    write_file_bytes(folder.path / "whole.png", std::string(70000, 'w'));
    const owned_file file = open_for_reading(folder.path / "whole.png");
    ASSERT_TRUE(file);
    byte_source source;
    open_file_source(source, file.get());
    std::string out(70000, '\0');
    EXPECT_EQ(read_source(source, 0, reinterpret_cast<uint8_t*>(out.data()), out.size()), 70000u);
    EXPECT_EQ(out, std::string(70000, 'w'));
    EXPECT_FALSE(source_read_failed(source));
    EXPECT_FALSE(source_file_shrank(source));
}

}  // namespace
