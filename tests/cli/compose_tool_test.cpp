/*
 * Drives the compose tool through its command line and checks exit status, both output streams and
 * the files left on disk. Successful runs are compared byte for byte with map_files::expected,
 * which decodes the same input files, composes them through the library and encodes the result.
 * The failure tests keep two statuses apart: 2 for a command line that is refused, with a pointer
 * to the help, and 1 for a job that could not read or write. Each test makes its own temporary
 * folder where it needs files, and several check the folder's full listing to prove that a failed
 * run left nothing behind.
 */
#include "cli/compose_tool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/compose_options.h"
#include "core/composition.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/cli/tool_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Two maps on disk: a 24 x 16 base and a 10 x 10 detail with alpha.
struct map_files {
    // Declared first because the two paths below are built from it during initialization.
    temp_folder folder;
    std::string background = folder.file("base.png");
    std::string foreground = folder.file("detail.tga");
    // Later tests depend on these exact names, sizes and channel counts: the verbose test looks
    // for "24 x 16, 3 channels" and "10 x 10, 4 channels", and the folder listings spell out
    // base.png and detail.tga.
    map_files() {
        image_data base = make_random_image(24, 16, 3, 1);
        image_data detail = make_random_image(10, 10, 4, 2);
        save_image_utf8(base, background, save_format::png, usable_core_count());
        save_image_utf8(detail, foreground, save_format::targa, usable_core_count());
    }
    // What the tool must write: compose of the decoded files, encoded as the save does.
    std::string expected(float level, save_format format) const {
        // Starts from the files, not from the images made in the constructor, so the tool and this
        // function work on the same decoded pixels. Encoding with the same encoder lets even a
        // lossy JPEG be compared byte for byte.
        image_data base = load_image_utf8(background).image;
        image_data detail = load_image_utf8(foreground).image;
        composition result = compose_at_level(base, detail, level, usable_core_count());
        std::string bytes = encode_image(result.composite, format, usable_core_count());
        return bytes;
    }
};

TEST(ComposeTool, WritesExactlyWhatComposeGives) {
    map_files maps;
    // The level column is position / 256, so 128 gives 0.5, and no option at all gives 1. The
    // format follows the name's extension in either case, as level.PNG and third.JPEG show, unless
    // --format is given: forced.png must then hold TGA data and upper.bmp PNG data.
    const struct {
        std::vector<std::string> options;
        std::string output;
        float level;
        save_format format;
    } cases[] = {
        {{}, "default.png", 1.0f, save_format::png},
        {{"--position", "128"}, "half.tga", 0.5f, save_format::targa},
        {{"--position=0"}, "none.bmp", 0.0f, save_format::bmp},
        {{"--level", "0.5"}, "level.PNG", 0.5f, save_format::png},
        {{"-l", "0.3"}, "third.JPEG", 0.3f, save_format::jpeg},
        {{"-p", "77", "--format", "tga"},
         "forced.png",
         level_from_position(77),
         save_format::targa},
        {{"--format", "bmp"}, "no-extension", 1.0f, save_format::bmp},
        {{"--format", "PNG"}, "upper.bmp", 1.0f, save_format::png},
        // Leading zeros: still decimal, never octal.
        {{"-p", "010"}, "ten.png", level_from_position(10), save_format::png},
        {{"--jobs", "08", "-p", "0"}, "zero.png", 0.0f, save_format::png},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        const std::string output = maps.folder.file(c.output);
        arguments.insert(arguments.end(), {maps.background, maps.foreground, output});
        const tool_run run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << c.output << ": " << run.err;
        // A run that succeeds without -v prints nothing on either stream.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const std::string written = read_file_bytes(path_from_utf8(output));
        // Guards the comparison below, which would also hold if both sides came out empty.
        EXPECT_FALSE(written.empty()) << c.output;
        EXPECT_EQ(written, maps.expected(c.level, c.format)) << c.output;
    }
}

TEST(ComposeTool, PositionAndLevelAgreeWhereTheyMeet) {
    map_files maps;
    // Only the first pair names its type; the list takes its element type from it. The values are
    // exact in binary, such as 64 / 256 = 0.25, so the two spellings can be held to identical
    // bytes.
    for (auto [position, level] :
         {std::pair{"128", "0.5"}, {"256", "1"}, {"0", "0"}, {"64", "0.25"}}) {
        const std::string a = maps.folder.file("p.png"), b = maps.folder.file("l.png");
        // Both names are reused on each round. The ASSERTs stop the test when a run fails, so that
        // a file from an earlier pair is not compared.
        ASSERT_EQ(run_tool({"-p", position, maps.background, maps.foreground, a}).status, 0);
        ASSERT_EQ(run_tool({"-l", level, maps.background, maps.foreground, b}).status, 0);
        EXPECT_EQ(read_file_bytes(path_from_utf8(a)), read_file_bytes(path_from_utf8(b)))
            << position;
    }
}

TEST(ComposeTool, BadArgumentsExitTwoWithOneLineAndThePointerToTheHelp) {
    // The operands a, b and c.png are never made: status 2 must come from the arguments alone,
    // before a missing input could turn it into 1. Some rows are valid in parts and wrong
    // together, such as --position 10 with --level 0.5, and others sit just past a limit, such as
    // 1025 and 4.5.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", "a", "b", "c.png"},
        {"--position", "1025", "a", "b", "c.png"},
        {"--position", "-1", "a", "b", "c.png"},
        {"--position", "12.5", "a", "b", "c.png"},
        {"--position", "abc", "a", "b", "c.png"},
        {"--position", "", "a", "b", "c.png"},
        {"--level", "4.5", "a", "b", "c.png"},
        {"--level", "-0.1", "a", "b", "c.png"},
        {"--level", "nan", "a", "b", "c.png"},
        {"--level", "0.5x", "a", "b", "c.png"},
        {"--position", "10", "--level", "0.5", "a", "b", "c.png"},
        {"--format", "gif", "a", "b", "c.png"},
        {"a", "b", "c.xyz"},
        {"a", "b", "noextension"},
        {"a", "b"},
        {},
        {"a", "b", "c.png", "d.png"},
        {"--position"},
        {"--verbose=yes", "a", "b", "c.png"},
        {"---x", "a", "b", "c.png"},
        {"-p"},
        {"a", "b", "c.png", "--position="},
    };
    for (const auto& arguments : cases) {
        // The helper hands the run back, so the loop can also check that nothing reached standard
        // output.
        const tool_run run = expect_usage_error(arguments);
        std::string shown;
        for (const auto& a : arguments) shown += a + " ";
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST(ComposeTool, MessagesForBadArguments) {
    // Fixes the wording users see. A value can fail in two ways with different texts: "12.5" is
    // not a whole number in digits, while "1025" is one but lies outside 0 to 1024. A short option
    // is reported under its long name, so "-p" gives a message about --position.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--bogus", "a", "b", "c.png"}, "The following argument was not expected: --bogus"},
        {{"a", "-x", "b", "c.png"}, "The following argument was not expected: -x"},
        {{"a", "b", "c.png", "--position"}, "--position: 1 required P missing"},
        {{"a", "b", "c.png", "-l"}, "--level: 1 required L missing"},
        {{"--verbose=yes", "a", "b", "c.png"}, "verbose was given a disallowed flag override"},
        {{"-p", "1025", "a", "b", "c.png"}, "--position: Value 1025 not in range 0 to 1024"},
        {{"-p", "12.5", "a", "b", "c.png"},
         "--position: must be a whole number in digits, not '12.5'"},
        {{"-p", "", "a", "b", "c.png"}, "--position: must be a whole number in digits, not ''"},
        {{"-l", "5", "a", "b", "c.png"}, "--level: must be a decimal number from 0 to 4, not '5'"},
        {{"-l", "0x0.8p0", "a", "b", "c.png"},
         "--level: must be a decimal number from 0 to 4, not '0x0.8p0'"},
        {{"--method", "rnm", "a", "b", "c.png"},
         "--method: rnm not in {tangent-frame,reoriented,whiteout,udn,partial-derivative}"},
        {{"--method", "", "a", "b", "c.png"},
         "--method:  not in {tangent-frame,reoriented,whiteout,udn,partial-derivative}"},
        {{"--detail-repeat", "0", "a", "b", "c.png"},
         "--detail-repeat: Value 0 not in range 1 to 64"},
        {{"--detail-repeat", "65", "a", "b", "c.png"},
         "--detail-repeat: Value 65 not in range 1 to 64"},
        {{"--detail-repeat", "2x", "a", "b", "c.png"},
         "--detail-repeat: must be a whole number in digits, not '2x'"},
        {{"--mask", "", "a", "b", "c.png"}, "--mask: needs a file name"},
        {{"--tile=yes", "a", "b", "c.png"}, "tile was given a disallowed flag override"},
        {{"-f", "gif", "a", "b", "c.png"}, "--format: gif not in {bmp,png,jpg,jpeg,tga,dds}"},
        {{"-p", "1", "-l", "0", "a", "b", "c.png"}, "--position excludes --level"},
        {{"--batch", "l", "--output-dir", "d"}, "--batch excludes --output-dir"},
        {{"--output-dir", "d", "a.png"}, "--output-dir requires --foreground"},
        {{"--foreground", "f.png", "a.png"}, "--foreground requires --output-dir"},
        {{"-j", "0", "--batch", "l"}, "--jobs: Value 0 not in range 1 to 1024"},
        {{"--jobs", "1e3", "--batch", "l"}, "--jobs: must be a whole number in digits, not '1e3'"},
        {{"--shard", "4/3", "--batch", "l"}, "--shard: must be K/N with 1 <= K <= N, not '4/3'"},
        {{"--output-convention", "vulkan", "a", "b", "c.png"},
         "--output-convention: vulkan not in {opengl,directx}"},
        {{"--batch", "l", "a"}, "too many operands: with --batch the jobs come from LIST"},
        {{"--batch", ""}, "the --batch list needs a name ('-' for standard input)"},
        {{}, "missing operands: BACKGROUND FOREGROUND OUTPUT"},
        {{"a.png"}, "missing operands: FOREGROUND and OUTPUT after the background 'a.png'"},
        {{"a", "b"}, "missing operand: OUTPUT after the background 'a' and the foreground 'b'"},
        {{"a", "b", "c", "d"},
         "too many operands: 4 given, BACKGROUND FOREGROUND OUTPUT expected (for many jobs: "
         "--batch LIST, or --foreground FOREGROUND --output-dir DIR BACKGROUND...)"},
        {{"a", "b", "c"},
         "cannot tell the format from 'c': use --format or a .bmp, .png, .jpg, .jpeg, .tga or .dds "
         "name"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_tool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        // Compares the whole error output, so an extra line or a second message fails the case as
        // well.
        EXPECT_EQ(run.err, "quillfen-compose: " + c.message + "\ntry 'quillfen-compose --help'\n");
    }
    // After "--" everything is an operand, and the last value of an option given twice holds.
    const tool_run dashed = run_tool({"--", "-x", "b", "c.png"});
    // Status 1 and not 2 shows that "-x" got past the option parsing and was looked up as the
    // background file.
    EXPECT_EQ(dashed.status, 1);
    EXPECT_EQ(dashed.err, "quillfen-compose: -x: no such file or folder\n");
    map_files maps;
    const std::string output = maps.folder.file("-p.png");
    // Short and long names count as the same option: 10 is given first and 128 after it, so the
    // level must be 128 / 256 = 0.5.
    const tool_run run =
        run_tool({"-p", "10", "--position", "128", "--", maps.background, maps.foreground, output});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file_bytes(path_from_utf8(output)), maps.expected(0.5f, save_format::png));
}

TEST(ComposeTool, WhatIsAnOptionAndWhatIsAValue) {
    map_files maps;
    const std::string output = maps.folder.file("out.png");
    // "--name=" with nothing after the '=' takes the next argument as its value.
    const tool_run inline_empty =
        run_tool({"--position=", "128", maps.background, maps.foreground, output});
    // The 128 must be used up as the position's value. Left as an operand it would make four, and
    // the run would be refused.
    EXPECT_EQ(inline_empty.status, 0) << inline_empty.err;
    EXPECT_EQ(read_file_bytes(path_from_utf8(output)), maps.expected(0.5f, save_format::png));
    const tool_run last = run_tool({maps.background, maps.foreground, output, "--format="});
    // With no argument after it, the empty "--format=" has nothing to take and counts as a missing
    // value.
    EXPECT_EQ(last.status, 2);
    EXPECT_EQ(last.err,
              "quillfen-compose: --format: 1 required FORMAT missing\n"
              "try 'quillfen-compose --help'\n");
    // A name of three dashes is no option's name: it is an operand, a file name.
    const tool_run dashes = run_tool({"---x", maps.foreground, output});
    // Three operands make a complete single job, so the run goes as far as opening "---x" and
    // fails there with 1.
    EXPECT_EQ(dashes.status, 1);
    EXPECT_EQ(dashes.err, "quillfen-compose: ---x: no such file or folder\n");
    // The same word with three more operands is counted as the fourth, which proves it is not
    // reported as an unknown option.
    const tool_run counted = expect_usage_error({"---x", "a", "b", "c.png"});
    EXPECT_EQ(counted.err.find("quillfen-compose: too many operands: 4 given"), 0u) << counted.err;
    // A flag takes "true" as the value it has anyway, and nothing else.
    EXPECT_EQ(run_tool({"--update=true", maps.background, maps.foreground, output}).status, 0);
    expect_usage_error({"--update=false", maps.background, maps.foreground, output});
}

TEST(ComposeTool, HelpAndVersion) {
    const tool_run help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    // Help that was asked for is a normal result: it goes to standard output with status 0, and
    // its text is exactly compose_usage().
    EXPECT_EQ(help.out, compose_usage());
    EXPECT_EQ(help.err, "");
    const tool_run version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is fixed, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("quillfen-compose ", 0), 0u);
}

TEST(ComposeTool, VerboseReportsSizesAndTime) {
    map_files maps;
    const tool_run run =
        run_tool({"-v", maps.background, maps.foreground, maps.folder.file("v.png")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("background: 24 x 16, 3 channels"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("foreground: 10 x 10, 4 channels"), std::string::npos) << run.out;
    // The time differs from run to run, so only the unit is looked for.
    EXPECT_NE(run.out.find(" ms"), std::string::npos) << run.out;
}

TEST(ComposeTool, UnreadableInputsAndUnwritableOutputsExitOne) {
    map_files maps;
    const std::string existing = maps.folder.file("existing.png");
    // Stands where the first two cases would write. It is not an image, so any write by the tool
    // would change it.
    write_file_bytes(path_from_utf8(existing), "keep me");
    // Begins with the first four bytes of the PNG signature and then breaks off into text, so the
    // file exists and resembles a PNG but cannot be decoded.
    write_file_bytes(path_from_utf8(maps.folder.file("broken.png")), "\x89PNG broken");
    // An empty message marks the one case refused with 2: a name ending in "/" has no extension to
    // tell the format from. The next case names the same folder with -f png, gets past that check
    // and fails with 1 because the target is a folder. For broken.png only the start of the
    // message is given, as the decoder's reason follows it.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{maps.folder.file("missing.png"), maps.foreground, existing},
         "quillfen-compose: " + maps.folder.file("missing.png") + ": no such file or folder\n"},
        {{maps.background, maps.folder.file("broken.png"), existing},
         "quillfen-compose: " + maps.folder.file("broken.png") + ": "},
        {{maps.background, maps.foreground, maps.folder.file("nowhere/out.png")},
         "quillfen-compose: " + maps.folder.file("nowhere/out.png") + ": no such file or folder\n"},
        {{maps.background, maps.foreground, path_to_utf8(maps.folder.path) + "/"}, ""},
        {{"-f", "png", maps.background, maps.foreground, path_to_utf8(maps.folder.path)},
         "quillfen-compose: " + path_to_utf8(maps.folder.path) + ": is a folder, not a file\n"},
    };
    for (const auto& c : cases) {
        const tool_run run = run_tool(c.arguments);
        // Derives the status from the message: empty means 2, anything else 1.
        EXPECT_EQ(run.status, c.message.empty() ? 2 : 1) << c.arguments.back();
        if (!c.message.empty()) {
            EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
        }
        // Checked after each case, so a failure points at the run that touched the file.
        EXPECT_EQ(read_file_bytes(path_from_utf8(existing)), "keep me");
    }
    // The exact listing also rules out partly written or temporary files left in the folder.
    EXPECT_EQ(list_folder(maps.folder.path), "base.png broken.png detail.tga existing.png");
}

TEST(ComposeTool, ADashWritesTheImageToStandardOutput) {
    map_files maps;
    // Each row names a format, because "-" has no extension to take one from.
    const struct {
        std::vector<std::string> options;
        float level;
        save_format format;
    } cases[] = {
        {{"--format", "png"}, 1.0f, save_format::png},
        {{"-f", "tga", "-p", "128"}, 0.5f, save_format::targa},
        {{"--format=bmp", "-l", "0.25"}, 0.25f, save_format::bmp},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {maps.background, maps.foreground, "-"});
        const tool_run run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Standard output must hold the encoded image and nothing else; one stray character would
        // break the equality.
        EXPECT_EQ(run.out, maps.expected(c.level, c.format)) << static_cast<int>(c.format);
    }
    // The report goes to the error stream, so that the image stays whole.
    const tool_run verbose =
        run_tool({"-v", "--format", "png", maps.background, maps.foreground, "-"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, maps.expected(1.0f, save_format::png));
    EXPECT_NE(verbose.err.find("background: 24 x 16, 3 channels"), std::string::npos);
    // Nothing named "-" is made, and the format is not guessed.
    const tool_run unformatted = run_tool({maps.background, maps.foreground, "-"});
    // Refused as a usage error before any image byte is written, as the empty output below
    // confirms.
    EXPECT_EQ(unformatted.status, 2);
    EXPECT_NE(unformatted.err.find("writing to standard output ('-') needs --format"),
              std::string::npos)
        << unformatted.err;
    EXPECT_EQ(unformatted.out, "");

    std::ostringstream broken, err;
    // A stream with badbit set fails every write, which stands in for a closed pipe or a full
    // disk. The tool is called directly here to pass it this stream.
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(run_compose_tool({"-f", "png", maps.background, maps.foreground, "-"}, broken, err),
              1);
    EXPECT_EQ(err.str(), "quillfen-compose: standard output: the output could not be written\n");
    // None of the runs above added a file beside the two inputs.
    EXPECT_EQ(list_folder(maps.folder.path), "base.png detail.tga");
}

TEST(ComposeTool, SizesTheFormatCannotHoldExitOneAndWriteNothing) {
    temp_folder folder;
    // TGA and JPEG store each side in 16 bits, so 65535 is the largest they can hold and 70000 is
    // over it. The composite takes the background's size, which is why the message names 1 x
    // 70000.
    image_data tall = make_random_image(1, 70000, 3, 3);
    image_data detail = make_random_image(4, 4, 3, 4);
    const std::string background = folder.file("tall.png"), foreground = folder.file("d.png");
    // Saving the inputs must succeed first, or the runs below would exit with 1 for a missing file
    // instead of the size.
    ASSERT_TRUE(save_image_utf8(tall, background, save_format::png, usable_core_count()));
    ASSERT_TRUE(save_image_utf8(detail, foreground, save_format::png, usable_core_count()));
    for (const char* output : {"out.tga", "out.jpg"}) {
        const tool_run run = run_tool({background, foreground, folder.file(output)});
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_NE(run.err.find("files hold at most 65535 pixels a side; the image is 1 x 70000"),
                  std::string::npos)
            << run.err;
    }
    // Must come before the PNG run, which adds out.png to the folder.
    EXPECT_EQ(list_folder(folder.path), "d.png tall.png");
    const tool_run png = run_tool({background, foreground, folder.file("out.png")});
    // PNG keeps its sides in 32 bits, so the same pair of maps goes through. This shows that the
    // limit belongs to the format and not to compose.
    EXPECT_EQ(png.status, 0) << png.err;
}

TEST(ComposeTool, NamesInAnyScript) {
    map_files maps;
    // The name is written as UTF-8 bytes, with two-byte characters, a space and one four-byte
    // character. The last needs two units in UTF-16, so a conversion that handles one unit per
    // character would miss the file.
    const std::string output =
        maps.folder.file("\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0 \xf0\x9f\x98\x80.png");
    const tool_run run = run_tool({maps.background, maps.foreground, output});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file_bytes(path_from_utf8(output)), maps.expected(1.0f, save_format::png));
}

}  // namespace
