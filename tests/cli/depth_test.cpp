// The compose tool's output depth: --depth and its default, 16-bit maps in
// every form, what -v says of them and what a job of them is expected to take.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/compose_job.h"
#include "cli/compose_options.h"
#include "cli/job_count.h"
#include "core/composition.h"
#include "core/green_channel.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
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

std::string bytes_of(const std::string& utf8_path) {
    return read_file_bytes(path_from_utf8(utf8_path));
}

// Maps of both depths on disk: 16-bit PNG and Photoshop files, 8-bit PNG and
// Targa files, of other sizes than one another so that the foreground is
// resampled.
struct depth_maps {
    temp_folder folder;
    std::string base16 = folder.file("base16.png");
    std::string base8 = folder.file("base8.png");
    std::string base16_alpha = folder.file("base16-alpha.png");
    std::string detail16 = folder.file("detail16.psd");
    std::string detail8 = folder.file("detail8.tga");
    depth_maps() {
        EXPECT_TRUE(
            save_image_utf8(make_random_image16(24, 16, 3, 1), base16, save_format::png, 2));
        EXPECT_TRUE(save_image_utf8(make_random_image(24, 16, 3, 2), base8, save_format::png, 2));
        EXPECT_TRUE(
            save_image_utf8(make_random_image16(13, 11, 4, 3), base16_alpha, save_format::png, 2));
        EXPECT_TRUE(
            save_image_utf8(make_random_image(10, 10, 4, 4), detail8, save_format::targa, 2));
        // A Photoshop file of 16-bit planes, 9 x 7, three channels.
        std::string psd = "8BPS";
        const auto put = [&psd](uint32_t value, int bytes) {
            for (int k = bytes - 1; k >= 0; --k) psd += static_cast<char>(value >> (8 * k));
        };
        put(1, 2);
        psd += std::string(6, '\0');
        put(3, 2);
        put(7, 4);
        put(9, 4);
        put(16, 2);
        put(3, 2);
        put(0, 4);
        put(0, 4);
        put(0, 4);
        put(0, 2);
        for (int i = 0; i < 9 * 7 * 3; ++i) put(static_cast<uint32_t>(i * 2971 + 17) & 0xFFFF, 2);
        write_file_bytes(path_from_utf8(detail16), psd);
    }
};

// What the tool must write: the composition of the decoded files at `depth`,
// encoded as a save encodes it.
std::string expected_bytes(const std::string& background, const std::string& foreground,
                           float level, save_format format, int depth,
                           bool invert_composite = false) {
    const image_data base = load_image_utf8(background).image;
    const image_data detail = load_image_utf8(foreground).image;
    composition result = compose_at_level(base, detail, level, usable_core_count(), {}, depth);
    EXPECT_EQ(result.composite.depth, depth);
    if (invert_composite) invert_green(result.composite);
    return encode_image(result.composite, format, usable_core_count());
}

// The output's depth: 16 for a PNG or DDS of a 16-bit background and 8
// otherwise, or what --depth says; the composite written directly at that depth, the
// 8-bit files of 16-bit maps from the 16-bit blend.
TEST(ComposeDepth, TheOutputDepthFollowsTheBackgroundAndTheFormatOrTheOption) {
    depth_maps maps;
    const struct {
        std::vector<std::string> options;
        std::string background, foreground, output;
        float level;
        save_format format;
        int depth;
        bool invert_composite;
    } cases[] = {
        {{}, maps.base16, maps.detail8, "deep.png", 1.0f, save_format::png, 16, false},
        {{"-p", "77"},
         maps.base16,
         maps.detail16,
         "both.png",
         77 / 256.0f,
         save_format::png,
         16,
         false},
        {{"-l", "0.5"},
         maps.base16_alpha,
         maps.detail8,
         "alpha.png",
         0.5f,
         save_format::png,
         16,
         false},
        {{"--depth", "8"},
         maps.base16,
         maps.detail8,
         "narrow.png",
         1.0f,
         save_format::png,
         8,
         false},
        {{}, maps.base16, maps.detail16, "deep.tga", 1.0f, save_format::targa, 8, false},
        {{"--depth", "8", "-p", "30"},
         maps.base16_alpha,
         maps.detail16,
         "deep.bmp",
         30 / 256.0f,
         save_format::bmp,
         8,
         false},
        {{"-p", "200"},
         maps.base16,
         maps.detail8,
         "deep.jpg",
         200 / 256.0f,
         save_format::jpeg,
         8,
         false},
        // DDS blocks are chosen against the 16-bit blend of 16-bit maps, unless
        // --depth 8 asks for the 8-bit blend.
        {{}, maps.base16, maps.detail16, "deep.dds", 1.0f, save_format::dds, 16, false},
        {{"-p", "90"},
         maps.base16_alpha,
         maps.detail8,
         "deep-alpha.dds",
         90 / 256.0f,
         save_format::dds,
         16,
         false},
        {{"--depth", "8"},
         maps.base16,
         maps.detail16,
         "narrow.dds",
         1.0f,
         save_format::dds,
         8,
         false},
        {{}, maps.base8, maps.detail16, "shallow.dds", 1.0f, save_format::dds, 8, false},
        // A 16-bit detail on an 8-bit base composes at 8 bits, by the detail's high bytes.
        {{}, maps.base8, maps.detail16, "shallow.png", 1.0f, save_format::png, 8, false},
        // 8-bit maps written at 16 bits: finer than 256 levels.
        {{"--depth", "16", "-p", "100"},
         maps.base8,
         maps.detail8,
         "widened.png",
         100 / 256.0f,
         save_format::png,
         16,
         false},
        {{"--output-convention", "directx"},
         maps.base16,
         maps.detail8,
         "down.png",
         1.0f,
         save_format::png,
         16,
         true},
        {{"--format", "png"},
         maps.base16,
         maps.detail8,
         "named.tga",
         1.0f,
         save_format::png,
         16,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> arguments = c.options;
        const std::string output = maps.folder.file(c.output);
        arguments.insert(arguments.end(), {c.background, c.foreground, output});
        const tool_run run = run_tool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string written = bytes_of(output);
        EXPECT_EQ(written, expected_bytes(c.background, c.foreground, c.level, c.format, c.depth,
                                          c.invert_composite));
        if (c.format == save_format::dds && c.background != maps.base8) {
            EXPECT_NE(written, expected_bytes(c.background, c.foreground, c.level, c.format,
                                              24 - c.depth, c.invert_composite))
                << "the blocks of the other depth's composite differ";
        }
        if (c.format == save_format::png) {
            // The file itself says its depth, and reads back as the composite.
            EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(written.at(24))), c.depth);
            EXPECT_EQ(load_image_from_memory(written).image.depth, c.depth);
        }
    }
}

TEST(ComposeDepth, StandardOutputCarriesTheSixteenBitFile) {
    depth_maps maps;
    const tool_run run = run_tool({"--format", "png", maps.base16, maps.detail16, "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected_bytes(maps.base16, maps.detail16, 1.0f, save_format::png, 16));
}

TEST(ComposeDepth, VerboseGivesEachMapsDepth) {
    depth_maps maps;
    const tool_run deep = run_tool({"-v", maps.base16, maps.detail8, maps.folder.file("v.png")});
    EXPECT_EQ(deep.status, 0);
    EXPECT_NE(deep.out.find("background: 24 x 16, 3 channels of 16 bits\n"), std::string::npos)
        << deep.out;
    EXPECT_NE(deep.out.find("foreground: 10 x 10, 4 channels of 8 bits\n"), std::string::npos)
        << deep.out;
    EXPECT_NE(deep.out.find("composite:  24 x 16, 3 channels of 16 bits\n"), std::string::npos)
        << deep.out;
    const tool_run targa = run_tool({"-v", maps.base16, maps.detail16, maps.folder.file("v.tga")});
    EXPECT_EQ(targa.status, 0);
    EXPECT_NE(targa.out.find("foreground: 9 x 7, 4 channels of 16 bits\n"), std::string::npos)
        << targa.out;
    EXPECT_NE(targa.out.find("composite:  24 x 16, 3 channels of 8 bits\n"), std::string::npos)
        << targa.out;
}

// A list and the output folder compose each job at its own output's depth,
// as a single run would, and --depth reaches every job.
TEST(ComposeDepth, TheBatchFormsGiveEachJobItsDepth) {
    depth_maps maps;
    write_text(maps.folder.file("list.txt"),
               "base16.png\tdetail8.tga\tlisted.png\n"
               "base16.png\tdetail16.psd\tlisted.tga\t64\n"
               "base8.png\tdetail16.psd\tshallow.png\n");
    ASSERT_EQ(run_tool({"--batch", maps.folder.file("list.txt")}).status, 0);
    EXPECT_EQ(bytes_of(maps.folder.file("listed.png")),
              expected_bytes(maps.base16, maps.detail8, 1.0f, save_format::png, 16));
    EXPECT_EQ(bytes_of(maps.folder.file("listed.tga")),
              expected_bytes(maps.base16, maps.detail16, 0.25f, save_format::targa, 8));
    EXPECT_EQ(bytes_of(maps.folder.file("shallow.png")),
              expected_bytes(maps.base8, maps.detail16, 1.0f, save_format::png, 8));

    ASSERT_EQ(run_tool({"--depth", "8", "--batch", maps.folder.file("list.txt")}).status, 0);
    EXPECT_EQ(bytes_of(maps.folder.file("listed.png")),
              expected_bytes(maps.base16, maps.detail8, 1.0f, save_format::png, 8));
    ASSERT_EQ(run_tool({"--depth", "16", "-p", "128", "--foreground", maps.detail16, "--output-dir",
                        maps.folder.file("out"), maps.base16, maps.base8})
                  .status,
              0);
    EXPECT_EQ(bytes_of(maps.folder.file("out/base16.png")),
              expected_bytes(maps.base16, maps.detail16, 0.5f, save_format::png, 16));
    EXPECT_EQ(bytes_of(maps.folder.file("out/base8.png")),
              expected_bytes(maps.base8, maps.detail16, 0.5f, save_format::png, 16));
    // The shared foreground, read once, serves backgrounds of either depth.
    ASSERT_EQ(run_tool({"--format", "tga", "--foreground", maps.detail16, "--output-dir",
                        maps.folder.file("out"), maps.base16, maps.base8})
                  .status,
              0);
    EXPECT_EQ(bytes_of(maps.folder.file("out/base16.tga")),
              expected_bytes(maps.base16, maps.detail16, 1.0f, save_format::targa, 8));
    EXPECT_EQ(bytes_of(maps.folder.file("out/base8.tga")),
              expected_bytes(maps.base8, maps.detail16, 1.0f, save_format::targa, 8));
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
    // A foreground of the other depth is copied at the background's.
    EXPECT_EQ(estimated_job_memory(48, 30, 16, 8), 2 * 32u * 48 + 4 * 30 + 2 * 4 * 30);
    EXPECT_EQ(estimated_job_memory(48, 30, 8, 16), 32u * 48 + 2 * 4 * 30 + 4 * 30);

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
