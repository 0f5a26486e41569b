// The compose tool's output depth: --depth and its default, 16-bit maps in
// every form, what -v says of them and what a job of them is expected to take.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/compose_job.h"
#include "cli/compose_options.h"
#include "cli/job_count.h"
#include "io/files/path_conversion.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/cli/tool_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

bool exists(const std::string& utf8_path) {
    return std::filesystem::exists(path_from_utf8(utf8_path));
}

std::string quoted(const std::string& name) {
    std::string text = "'";
    text += name;
    text += '\'';
    return text;
}

void write_text(const std::string& path, const std::string& text) {
    write_file_bytes(path_from_utf8(path), text);
}

// --depth takes 8 or 16, and 16 only for PNG outputs: in every form, the
// refusal comes before any job, with the reason and the output it concerns.
TEST(ComposeDepth, SixteenBitsAreRefusedForEveryFormatButPng) {
    temp_folder folder;
    const image_data map = make_random_image16(6, 4, 3, 1);
    const std::string base = folder.file("base.png"), dds_base = folder.file("base.dds");
    ASSERT_TRUE(save_image_utf8(map, base, save_format::png, 1));
    const std::string list = folder.file("list.txt");
    write_text(list, base + "\t" + base + "\t" + folder.file("good.png") + "\n" + base + "\t" +
                         base + "\t" + folder.file("bad.tga") + "\n");
    const struct {
        std::vector<std::string> arguments;
        std::string message;  // what the error line holds
    } cases[] = {
        {{"--depth", "16", base, base, folder.file("out.jpg")},
         "--depth 16 needs a PNG output: only PNG files hold 16-bit samples, and " +
             quoted(folder.file("out.jpg")) + " is JPEG"},
        {{"--depth", "16", "-f", "tga", base, base, folder.file("out.png")}, "is Targa"},
        {{"--depth=16", "--format", "bmp", base, base, "-"}, "is BMP"},
        {{"--depth", "16", "--format", "dds", "--batch", list}, "--format dds is DDS"},
        {{"--depth", "16", "--foreground", base, "--output-dir", folder.file("out"), dds_base},
         quoted(path_to_utf8(path_from_utf8(folder.file("out")) / "base.dds")) + " is DDS"},
        {{"--depth", "16", "-f", "jpg", "--foreground", base, "--output-dir", folder.file("out"),
          base},
         "is JPEG"},
        {{"--depth", "12", base, base, folder.file("out.png")}, "--depth: 12 not in {8,16}"},
        {{"--depth", "0x10", base, base, folder.file("out.png")}, "--depth"},
        {{"--depth", base, base, folder.file("out.png")}, "--depth"},
    };
    for (const auto& c : cases) {
        const tool_run run = expect_usage_error(c.arguments);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A list's line is refused as its other faults are: the line named, no pointer to the help.
    const tool_run listed = run_tool({"--depth", "16", "--batch", list});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.err, "quillfen-compose: " + list +
                              ":2: --depth 16 needs a PNG output: only PNG files hold 16-bit "
                              "samples, and '" +
                              folder.file("bad.tga") + "' is Targa\n");
    EXPECT_FALSE(exists(folder.file("good.png")));
    EXPECT_FALSE(exists(folder.file("out")));
    EXPECT_FALSE(exists(folder.file("out.png")));
}

TEST(ComposeDepth, TheOptionIsReadAsGiven) {
    const auto depth = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"a.png", "b.png", "c.png"});
        const parsed_arguments parsed = parse_compose_arguments(arguments);
        EXPECT_EQ(parsed.error, "");
        return parsed.options.depth;
    };
    EXPECT_EQ(depth({}), std::nullopt);
    EXPECT_EQ(depth({"--depth", "8"}), 8);
    EXPECT_EQ(depth({"--depth", "16"}), 16);
    EXPECT_EQ(depth({"--depth", "16", "--depth", "8"}), 8);  // the last one given
    // 8 bits suit every format.
    EXPECT_EQ(parse_compose_arguments({"--depth", "8", "a.png", "b.png", "c.jpg"}).error, "");
}

// A job's estimate counts a 16-bit map's samples at two bytes, so fewer jobs
// of 16-bit maps run at once in the same memory.
TEST(ComposeDepth, SixteenBitMapsCountTwiceInTheMemoryEstimate) {
    EXPECT_EQ(estimated_job_memory(48, 30, 16, 16), 2 * (32u * 48 + 4 * 30));
    EXPECT_EQ(estimated_job_memory(48, 30, 16, 8), 2 * 32u * 48 + 4 * 30);
    EXPECT_EQ(estimated_job_memory(48, 30, 8, 16), 32u * 48 + 2 * 4 * 30);

    temp_folder folder;
    const image_data deep = make_random_image16(8, 6, 3, 1);
    const image_data shallow = make_random_image(8, 6, 3, 2);
    ASSERT_TRUE(save_image_utf8(deep, folder.file("deep.png"), save_format::png, 1));
    ASSERT_TRUE(save_image_utf8(shallow, folder.file("shallow.png"), save_format::png, 1));
    const auto jobs_of = [&](const std::string& map) {
        std::vector<compose_job> jobs(6);
        for (compose_job& job : jobs) job.background = job.foreground = folder.file(map);
        return jobs;
    };
    const uint64_t eight_bit_job = estimated_job_memory(48, 48);
    EXPECT_EQ(default_job_count(jobs_of("shallow.png"), 16, eight_bit_job * 4 + 1), 4);
    EXPECT_EQ(default_job_count(jobs_of("deep.png"), 16, eight_bit_job * 4 + 1), 2);
}

}  // namespace
