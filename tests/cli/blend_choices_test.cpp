// The compose tool's blend choices (--method, --mask, --tile, --detail-repeat
// and levels above 1) on its three forms, with real files: each output
// against compose on the decoded files, and the batch forms against single runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "core/blend_options.h"
#include "core/composition.h"
#include "io/files/file_reading.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/cli/tool_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Paths here are UTF-8 strings, so they go through path_from_utf8 before any file call. The
// content comes back as raw bytes, and the tests compare whole encoded files rather than pixels.
std::string bytes_of(const std::string& utf8_path) {
    return read_file_bytes(path_from_utf8(utf8_path));
}

bool exists(const std::string& utf8_path) {
    return std::filesystem::exists(path_from_utf8(utf8_path));
}

// A 30 x 20 base, a 12 x 8 detail with alpha and a grey 7 x 9 mask, on disk.
struct blend_files {
    // Must stay the first member: the path initializers below call folder.file, and members are
    // initialized in the order they are declared.
    temp_folder folder;
    std::string background = folder.file("base.png");
    std::string foreground = folder.file("detail.tga");
    std::string mask = folder.file("mask.png");
    blend_files() {
        const int cores = usable_core_count();
        save_image_utf8(make_patterned_image(image_pattern::sphere, 30, 20, 3, 1), background,
                        save_format::png, cores);
        save_image_utf8(make_random_image(12, 8, 4, 2), foreground, save_format::targa, cores);
        save_image_utf8(make_random_image(7, 9, 1, 3), mask, save_format::png, cores);
    }
    // What the tool must write: compose of the decoded files with `options`
    // (its mask the decoded mask file when `with_mask`), saved as PNG.
    std::string expected(float level, blend_options options, bool with_mask) const {
        // Decodes the files again instead of keeping the images the constructor made, so whatever
        // saving and loading do to the pixels is on both sides of the comparison.
        const image_data base = load_image_utf8(background).image;
        const image_data detail = load_image_utf8(foreground).image;
        const image_data mask_image = load_image_utf8(mask).image;
        // `options` is taken by value, so setting the mask here does not reach the caller's copy.
        // mask_image is a local that lives until the composite is encoded.
        if (with_mask) options.mask = mask_image;
        const composition result =
            compose_at_level(base, detail, level, usable_core_count(), options);
        return encode_image(result.composite, save_format::png, usable_core_count());
    }
};

// One choice written twice: as the command line words and as the values they should be parsed to.
// Nothing derives one from the other, so a change to `arguments` needs the same change in the
// fields below it.
struct choice_case {
    std::vector<std::string> arguments;
    float level;
    blend_method method;
    bool with_mask;
    bool tile;
    // 0 stands for no --detail-repeat on the command line; the option itself takes 1 to 64.
    int repeat;
};

std::vector<choice_case> choice_cases(const blend_files& files) {
    // Positions count in steps of 1/256: "-p 128" is paired with 128 / 256 = 0.5 and "-p 1024"
    // with 1024 / 256 = 4. Position 700 is left to level_from_position. "WHITEOUT" in capitals
    // must name the same method as the lower-case word, and --method= with the value attached the
    // same as two words.
    return {
        {{"--method", "reoriented"}, 1.0f, blend_method::reoriented, false, false, 0},
        {{"-m", "WHITEOUT", "-p", "128"}, 0.5f, blend_method::whiteout, false, false, 0},
        {{"--method=udn", "--mask", files.mask}, 1.0f, blend_method::udn, true, false, 0},
        {{"--method", "partial-derivative", "--tile", "-l", "3.5"},
         3.5f,
         blend_method::partial_derivative,
         false,
         true,
         0},
        {{"--detail-repeat", "4", "-p", "1024"},
         4.0f,
         blend_method::tangent_frame,
         false,
         false,
         4},
        {{"--tile", "--detail-repeat", "3", "--mask", files.mask, "-p", "700"},
         level_from_position(700),
         blend_method::tangent_frame,
         true,
         true,
         3},
        {{"--method", "tangent-frame", "--level", "2"},
         2.0f,
         blend_method::tangent_frame,
         false,
         false,
         0},
    };
}

TEST(ComposeToolChoices, TheSingleFormWritesWhatComposeGives) {
    blend_files files;
    // Each case writes the same out.png, so a run must replace the output of the case before it.
    for (const choice_case& c : choice_cases(files)) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        const std::string output = files.folder.file("out.png");
        std::vector<std::string> arguments = c.arguments;
        // The operands go after the options, in the fixed order background, foreground, output.
        arguments.insert(arguments.end(), {files.background, files.foreground, output});
        const tool_run run = run_tool(arguments);
        // Stops the whole test, because after a failed run out.png could still hold the previous
        // case's image and the comparison below would mislead.
        ASSERT_EQ(run.status, 0) << shown << run.err;
        blend_options options;
        options.method = c.method;
        options.tile = c.tile;
        options.detail_repeat = c.repeat;
        EXPECT_EQ(bytes_of(output), files.expected(c.level, options, c.with_mask)) << shown;
    }
}

// The options change the bytes: each choice gives another composite than the default.
TEST(ComposeToolChoices, EveryChoiceShowsInTheOutput) {
    // Runs no tool. The test above compares two results that both come from compose, so it would
    // still pass if compose ignored an option; this one shows that the expected bytes themselves
    // move.
    blend_files files;
    blend_options plain;
    // The reference is the default method at level 1 with no mask, tiling or repeat. The last case
    // differs from it by its level of 2 alone, so a level above 1 has to change the image too.
    const std::string today = files.expected(1.0f, plain, false);
    for (const choice_case& c : choice_cases(files)) {
        blend_options options;
        options.method = c.method;
        options.tile = c.tile;
        options.detail_repeat = c.repeat;
        EXPECT_NE(files.expected(c.level, options, c.with_mask), today) << c.arguments[0];
    }
}

TEST(ComposeToolChoices, BatchLinesTakeAPositionOrDashAndAMask) {
    blend_files files;
    // The folders must be there before the mask and the list are saved into them.
    std::filesystem::create_directories(files.folder.path / "lists" / "masks");
    const std::string line_mask = files.folder.file("lists/masks/line.png");
    // Differs from the run's mask in size, channels and content (30 x 20 with 3 channels against 7
    // x 9 with 1), so using the wrong one should show in the output.
    save_image_utf8(make_random_image(30, 20, 3, 9), line_mask, save_format::png, 1);
    const std::string list = files.folder.file("lists/jobs.txt");
    // Masks relative to the list's folder; "-" keeps the command line's level.
    write_file_bytes(path_from_utf8(list),
                     "../base.png\t../detail.tga\tone.png\n"
                     "../base.png\t../detail.tga\ttwo.png\t900\n"
                     "../base.png\t../detail.tga\tthree.png\t-\tmasks/line.png\n"
                     "../base.png\t../detail.tga\tfour.png\t64\t../mask.png\n");
    // The command line gives the values a line falls back on: mask.png and position 300. Line one
    // takes both, two replaces the level, three the mask, and four both, though its ../mask.png is
    // the same file as the run's mask reached from the list's folder.
    const std::vector<std::string> choices = {"--method", "whiteout", "--tile", "--mask",
                                              files.mask, "-p",       "300"};
    std::vector<std::string> arguments = choices;
    arguments.insert(arguments.end(), {"--batch", list});
    const tool_run run = run_tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    // Makes the reference for one batch line with a run of the single form. The method and --tile
    // are repeated by hand and must match `choices`; `extra` carries the mask and position the
    // line should end up with.
    auto single = [&](const std::vector<std::string>& extra) {
        // Lives for this call only, so the bytes are read and returned before the folder goes out
        // of scope.
        temp_folder other;
        std::vector<std::string> single_arguments = {"--method", "whiteout", "--tile"};
        single_arguments.insert(single_arguments.end(), extra.begin(), extra.end());
        single_arguments.insert(single_arguments.end(),
                                {files.background, files.foreground, other.file("x.png")});
        const tool_run single_run = run_tool(single_arguments);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda that
        // returns a string cannot do.
        EXPECT_EQ(single_run.status, 0) << single_run.err;
        return bytes_of(other.file("x.png"));
    };
    // Output names in the list are relative to the list's folder as well, so the results are
    // looked for under lists/.
    EXPECT_EQ(bytes_of(files.folder.file("lists/one.png")),
              single({"--mask", files.mask, "-p", "300"}));
    EXPECT_EQ(bytes_of(files.folder.file("lists/two.png")),
              single({"--mask", files.mask, "-p", "900"}));
    EXPECT_EQ(bytes_of(files.folder.file("lists/three.png")),
              single({"--mask", line_mask, "-p", "300"}));
    EXPECT_EQ(bytes_of(files.folder.file("lists/four.png")),
              single({"--mask", files.mask, "-p", "64"}));
    // Lines one and three differ only in their mask. Without this check the equalities above would
    // also hold if both forms ignored the mask.
    EXPECT_NE(bytes_of(files.folder.file("lists/three.png")),
              bytes_of(files.folder.file("lists/one.png")));
}

TEST(ComposeToolChoices, TheOutputFolderFormTakesTheChoices) {
    blend_files files;
    const std::vector<std::string> choices = {
        "--method", "reoriented", "--detail-repeat", "2", "--mask", files.mask, "-l", "1.5"};
    std::vector<std::string> arguments = choices;
    arguments.insert(arguments.end(), {"--foreground", files.foreground, "--output-dir",
                                       files.folder.file("out"), files.background});
    const tool_run run = run_tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    blend_options options;
    options.method = blend_method::reoriented;
    options.detail_repeat = 2;
    // The output takes its name from the background, base.png, inside the folder given with
    // --output-dir.
    EXPECT_EQ(bytes_of(files.folder.file("out/base.png")), files.expected(1.5f, options, true));
}

// A mask that cannot be read fails the job (exit 1) and writes nothing, as
// an unreadable map does; in a batch the other jobs go on.
TEST(ComposeToolChoices, AnUnreadableMaskFailsTheJob) {
    blend_files files;
    const std::string not_an_image = files.folder.file("notes.png");
    write_file_bytes(path_from_utf8(not_an_image), "not an image");
    // Two ways to fail: a file that is not there, and one that has a .png name but holds plain
    // text.
    for (const std::string& mask : {files.folder.file("missing.png"), not_an_image}) {
        const std::string output = files.folder.file("out.png");
        const tool_run run = run_tool({"--mask", mask, files.background, files.foreground, output});
        EXPECT_EQ(run.status, 1) << run.err;
        // rfind with start 0 can match only at the beginning, so this is a prefix test. The reason
        // after the mask's name differs between the two cases and is left open.
        EXPECT_EQ(run.err.rfind("quillfen-compose: " + mask + ": ", 0), 0u) << run.err;
        EXPECT_FALSE(exists(output));
    }
    const std::string list = files.folder.file("jobs.txt");
    write_file_bytes(path_from_utf8(list),
                     "base.png\tdetail.tga\tgood.png\n"
                     "base.png\tdetail.tga\tbad.png\t-\tmissing.png\n");
    const tool_run run = run_tool({"--batch", list});
    // One failed job is enough for exit 1, even though good.png is written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.png"), std::string::npos) << run.err;
    EXPECT_TRUE(exists(files.folder.file("good.png")));
    EXPECT_FALSE(exists(files.folder.file("bad.png")));
}

// An output that is the run's mask would lose the mask: refused before any job.
TEST(ComposeToolChoices, AnOutputOverTheMaskIsRefused) {
    blend_files files;
    const std::string before = bytes_of(files.mask);
    const tool_run run =
        run_tool({"--mask", files.mask, files.background, files.foreground, files.mask});
    // Exit 2 is the status for a refused command line, where a job that fails gives 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("would replace the mask"), std::string::npos) << run.err;
    EXPECT_EQ(bytes_of(files.mask), before);
}

TEST(ComposeToolChoices, VerboseNamesTheMethodAndOptions) {
    blend_files files;
    const tool_run run =
        run_tool({"-v", "--method", "udn", "--tile", "--detail-repeat", "8", "--mask", files.mask,
                  files.background, files.foreground, files.folder.file("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The line is matched through its newline, so the order of the parts and the absence of
    // anything after them are both fixed.
    EXPECT_NE(run.out.find("blend:      method udn, mask " + files.mask +
                           ", tileable maps, detail repeat 8\n"),
              std::string::npos)
        << run.out;
    const tool_run plain =
        run_tool({"-v", files.background, files.foreground, files.folder.file("plain.png")});
    // The newline right after the method shows that choices left at their defaults are not listed.
    EXPECT_NE(plain.out.find("blend:      method tangent-frame\n"), std::string::npos) << plain.out;
    const std::string list = files.folder.file("jobs.txt");
    write_file_bytes(path_from_utf8(list), "base.png\tdetail.tga\tlisted.png\n");
    const tool_run batch = run_tool({"-v", "-m", "reoriented", "-p", "512", "--batch", list});
    // In a batch the summary opens the error stream instead, with the position turned into a
    // level: 512 / 256 = 2.
    EXPECT_EQ(batch.err.rfind("quillfen-compose: level 2, method reoriented\n", 0), 0u)
        << batch.err;
}

}  // namespace
