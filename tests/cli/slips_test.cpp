// A user's slips: outputs that would overwrite inputs or each other, missing
// folders and files, an image sent to a terminal, and what -v says of skips.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "cli/progress_line.h"
#include "io/files/path_conversion.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/cli/tool_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Two small maps, base.png and detail.png, in a folder of their own, with a
// folder `sub` beside them.
struct slip_folder {
    // Declared first because members are initialised in the order of declaration, and the two
    // paths below are built from this folder.
    temp_folder folder;
    std::string base = folder.file("base.png");
    std::string detail = folder.file("detail.png");
    // The contents of both files as first written, kept so that inputs_unchanged can tell later
    // whether a run touched them.
    std::string base_bytes, detail_bytes;
    // The checks are EXPECT rather than ASSERT, since an ASSERT returns from its function and a
    // constructor does not allow that.
    slip_folder() {
        // The folder has to exist for paths such as sub/../base.png to open: POSIX systems look up
        // sub before they step back out of it.
        std::filesystem::create_directories(folder.path / "sub");
        // The two sizes differ, so the files differ too, and one map written over the other cannot
        // pass as unchanged.
        const image_data a = make_random_image(9, 7, 3, 11);
        const image_data b = make_random_image(5, 5, 3, 12);
        EXPECT_TRUE(save_image_utf8(a, base, save_format::png, usable_core_count()));
        EXPECT_TRUE(save_image_utf8(b, detail, save_format::png, usable_core_count()));
        base_bytes = read_file_bytes(path_from_utf8(base));
        detail_bytes = read_file_bytes(path_from_utf8(detail));
    }
    // Reads both files again and compares them whole, so a replaced input shows even if its length
    // stayed the same. Timestamps play no part.
    bool inputs_unchanged() const {
        return read_file_bytes(path_from_utf8(base)) == base_bytes &&
               read_file_bytes(path_from_utf8(detail)) == detail_bytes;
    }
};

// Names an input as the output in several spellings and through links. expect_usage_error checks
// the status and the shape of the message, and this test adds which input was at stake and that
// both survived.
TEST(ComposeSlips, AnOutputThatIsAnInputOfItsJobIsRefused) {
    slip_folder maps;
    std::error_code error;
    // A hard link has a path of its own and no target to follow, so comparing paths, however
    // normalised, cannot match it with detail.png; only the identity of the file can. The
    // error_code overload turns a failure into a readable assertion instead of an exception.
    std::filesystem::create_hard_link(maps.folder.path / "detail.png",
                                      maps.folder.path / "detail-link.png", error);
    ASSERT_FALSE(error) << error.message();
#ifndef _WIN32
    // The target is relative to the folder that holds the link, not to the working folder of the
    // test.
    std::filesystem::create_symlink("base.png", maps.folder.path / "base-link.png");
#endif
    const struct {
        std::string output;
        std::string replaced;  // "background" or "foreground"
    } cases[] = {
        {maps.base, "background"},
        {maps.detail, "foreground"},
        {maps.folder.file("sub/../base.png"), "background"},
        {maps.folder.file("./detail.png"), "foreground"},
        {maps.folder.file("detail-link.png"), "foreground"},  // a hard link
#ifndef _WIN32
        {maps.folder.file("base-link.png"), "background"},  // a symbolic link
#endif
    };
    for (const auto& c : cases) {
        const tool_run run = expect_usage_error({maps.base, maps.detail, c.output});
        // Position 0 means the message starts with this text. It stops at the quote that opens the
        // input's name, so the spelling of that name is left open.
        EXPECT_EQ(run.err.find("quillfen-compose: the output '" + c.output +
                               "' would replace the " + c.replaced + " '"),
                  0u)
            << run.err;
        EXPECT_TRUE(maps.inputs_unchanged()) << c.output;
    }
    // Written through a path of another spelling, a file of its own is fine.
    const tool_run fine = run_tool({maps.base, maps.detail, maps.folder.file("sub/../out.png")});
    // The output was named by way of sub/.., and the next line looks for it under its plain path,
    // directly in the folder.
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_TRUE(std::filesystem::exists(maps.folder.path / "out.png"));
}

// Each case writes a fresh list, runs it and removes what it wrote. The names in a list are
// relative to the list's own folder, which is why base.png is found whatever the working folder
// is.
TEST(ComposeSlips, ListOutputsAreComparedAsFilesWithEveryInputAndOutput) {
    slip_folder maps;
    // The target of lnk, two levels down, so that the parent of the target is sub and not the main
    // folder.
    std::filesystem::create_directories(maps.folder.path / "sub" / "deeper");
    // The same file as the relative o.png of a list, spelled from the root, so that the two can
    // match only once the relative name is resolved.
    const std::string absolute_out = maps.folder.file("o.png");
#ifndef _WIN32
    // The link dangles while the list is checked, so there is no file yet whose identity could be
    // compared: the clash with o.png is found only by following the link to the name it leads to.
    std::filesystem::create_symlink("o.png", maps.folder.path / "o-link.png");  // o.png: not yet
    std::filesystem::create_symlink("sub/deeper", maps.folder.path / "lnk");
#endif
    const struct {
        // One job a line, its fields parted by tabs: background, foreground, output.
        std::string lines;
        std::string message;  // after "LIST:"; empty: accepted
    } cases[] = {
        {"base.png\tdetail.png\tbase.png\n",
         "1: the output 'base.png' would replace its own background (the same file)"},
        {"base.png\tdetail.png\tx.png\nbase.png\tdetail.png\tsub/../detail.png\n",
         "2: the output 'sub/../detail.png' would replace its own foreground (the same file)"},
        // The bytes of line 2 would depend on which job ran first.
        {"base.png\tdetail.png\tout.png\nout.png\tdetail.png\tsecond.png\n",
         "1: the output 'out.png' would replace the background of line 2 (the same file)"},
        {"base.png\tdetail.png\to.png\nbase.png\tdetail.png\t" + absolute_out + "\n",
         "2: '" + absolute_out + "' is also written by line 1"},
        {"base.png\tdetail.png\to.png\nbase.png\tdetail.png\t./sub/../o.png\n",
         "2: './sub/../o.png' is also written by line 1"},
#ifndef _WIN32
        {"base.png\tdetail.png\to.png\nbase.png\tdetail.png\to-link.png\n",
         "2: 'o-link.png' is also written by line 1"},
        // lnk/.. is the folder sub, where lnk leads: another file than o.png.
        {"base.png\tdetail.png\to.png\nbase.png\tdetail.png\tlnk/../o.png\n", ""},
#endif
    };
    for (const auto& c : cases) {
        const std::string list = maps.folder.file("list.txt");
        write_file_bytes(path_from_utf8(list), c.lines);
        const tool_run run = run_tool({"--batch", list});
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(std::filesystem::exists(maps.folder.path / "o.png"));
            // Dropping lnk/.. as mere text would turn the second output into o.png and refuse the
            // list as a duplicate. Two separate files show that the link was followed first.
            EXPECT_TRUE(std::filesystem::exists(maps.folder.path / "sub" / "o.png"));
        } else {
            // A faulty list ends with status 2 like a usage error, but its message is a single
            // line without the pointer to the help, so expect_usage_error does not fit here.
            EXPECT_EQ(run.status, 2) << c.lines;
            EXPECT_EQ(run.err, "quillfen-compose: " + list + ":" + c.message + "\n");
            EXPECT_FALSE(std::filesystem::exists(maps.folder.path / "o.png")) << c.lines;
            EXPECT_FALSE(std::filesystem::exists(maps.folder.path / "x.png")) << c.lines;
        }
        EXPECT_TRUE(maps.inputs_unchanged()) << c.lines;
        // Removing a file that is not there is no error, so this serves refused cases as well. An
        // o.png left behind would fail the next refused case and give o-link.png an existing
        // target.
        std::filesystem::remove(maps.folder.path / "o.png");
        std::filesystem::remove(maps.folder.path / "sub" / "o.png");
    }
}

TEST(ComposeSlips, OutputFolderOutputsAreComparedWithEveryInput) {
    slip_folder maps;
    std::filesystem::create_directories(maps.folder.path / "out");
    // This file lies in the output folder and is also passed as a background.
    std::filesystem::copy_file(maps.folder.path / "base.png",
                               maps.folder.path / "out" / "rock.png");
    // The output takes its name from the stem, rock, and its extension from --format, so the Targa
    // name leads to rock.png.
    std::filesystem::copy_file(maps.folder.path / "base.png",
                               maps.folder.path / "sub" / "rock.tga");
    const std::string out = maps.folder.file("out");
    // sub/rock.tga, as PNG, would write out/rock.png, the other background.
    const tool_run run =
        expect_usage_error({"--format", "png", "--foreground", maps.detail, "--output-dir", out,
                            maps.folder.file("sub/rock.tga"), maps.folder.file("out/rock.png")});
    // Joined as a path, so the separator before rock.png is the platform's own, as the message is
    // expected to have it.
    const std::string written = path_to_utf8(path_from_utf8(out) / "rock.png");
    // Both backgrounds lead to out/rock.png, so the outputs also clash with each other; the
    // message expected is the one about losing an input.
    EXPECT_EQ(run.err.find("quillfen-compose: '" + written + "' would replace the background '" +
                           maps.folder.file("out/rock.png") + "'"),
              0u)
        << run.err;
    EXPECT_EQ(list_folder(maps.folder.path / "out"), "rock.png");

    // A background named only by its extension gives an output of that name.
    std::filesystem::copy_file(maps.folder.path / "base.png", maps.folder.path / "sub" / ".png");
    // To std::filesystem a name like .png is all stem and has no extension, an edge case for an
    // output name put together from the two.
    const tool_run dot = run_tool({"--foreground", maps.detail, "--output-dir",
                                   maps.folder.file("dot"), maps.folder.file("sub/.png")});
    EXPECT_EQ(dot.status, 0) << dot.err;
    EXPECT_EQ(list_folder(maps.folder.path / "dot"), ".png");
}

// Folders named by a list are made as needed, parents included. One that cannot be made ends the
// run with status 1, where a fault in the list itself gives 2.
TEST(ComposeSlips, ListOutputFoldersAreMadeOrRefusedBeforeAnyWork) {
    slip_folder maps;
    const std::string list = maps.folder.file("list.txt");
    write_file_bytes(path_from_utf8(list),
                     "base.png\tdetail.png\tnew/one/a.png\nbase.png\tdetail.png\tnew/two/b.png\n");
    const tool_run made = run_tool({"--batch", list});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::filesystem::exists(maps.folder.path / "new" / "one" / "a.png"));
    EXPECT_TRUE(std::filesystem::exists(maps.folder.path / "new" / "two" / "b.png"));

    // A folder that cannot be made stops the run before any job: nothing is written.
    write_file_bytes(path_from_utf8(list),
                     "base.png\tdetail.png\tfirst.png\nbase.png\tdetail.png\tbase.png/c.png\n");
    const tool_run refused = run_tool({"--batch", list});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quillfen-compose: " + list + ":2: the output folder '" +
                               maps.folder.file("base.png") + "' is not a folder\n");
    // One level deeper the wording changes: base.png/deeper does not exist, and it cannot be made
    // because its parent is a file.
    write_file_bytes(path_from_utf8(list), "base.png\tdetail.png\tbase.png/deeper/c.png\n");
    const tool_run deeper = run_tool({"--batch", list});
    EXPECT_EQ(deeper.status, 1);
    EXPECT_EQ(deeper.err, "quillfen-compose: " + list + ":1: the output folder '" +
                              maps.folder.file("base.png/deeper") +
                              "' cannot be made: a part of the path is not a folder\n");
    // first.png belonged to the sound line of the earlier list, so its absence shows that no job
    // ran before the refusal.
    EXPECT_FALSE(std::filesystem::exists(maps.folder.path / "first.png"));
    EXPECT_TRUE(maps.inputs_unchanged());
}

TEST(ComposeSlips, AMissingSharedForegroundIsReportedOnceAndMakesNoFolder) {
    slip_folder maps;
    // Element 1 is the foreground's path. The second half of the test replaces just that element
    // and runs the same four jobs again.
    std::vector<std::string> arguments = {"--foreground", maps.folder.file("missing.png"),
                                          "--output-dir", maps.folder.file("out")};
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        std::filesystem::copy_file(maps.folder.path / "base.png", maps.folder.path / name);
        arguments.push_back(maps.folder.file(name));
    }
    const tool_run run = run_tool(arguments);
    EXPECT_EQ(run.status, 1);
    // Compared whole: with four jobs sharing the foreground, a message from each would give four
    // lines.
    EXPECT_EQ(run.err, "quillfen-compose: " + maps.folder.file("missing.png") +
                           ": no such file or folder\n");
    EXPECT_FALSE(std::filesystem::exists(maps.folder.path / "out"));

    // Read once, it serves every job as each would have read it.
    arguments[1] = maps.detail;
    const tool_run good = run_tool(arguments);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(list_folder(maps.folder.path / "out"), "a.png b.png c.png d.png");
    // This run reads the foreground for itself, so equal bytes show that sharing one decoded
    // foreground between jobs does not alter the result.
    const tool_run single =
        run_tool({maps.folder.file("c.png"), maps.detail, maps.folder.file("c-single.png")});
    EXPECT_EQ(read_file_bytes(maps.folder.path / "out" / "c.png"),
              read_file_bytes(maps.folder.path / "c-single.png"));
}

TEST(ComposeSlips, SystemErrorsAreSaidInTheToolsOwnWords) {
    slip_folder maps;
#ifndef _WIN32
    // The link leads to itself, so resolving a path through it never ends and the system reports
    // an error.
    std::filesystem::create_symlink("loop", maps.folder.path / "loop");
#endif
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {maps.folder.file("base.png/out"), "a part of the path is not a folder"},
#ifndef _WIN32
        {maps.folder.file("loop/out"), "the symbolic links go round in a loop"},
#endif
    };
    for (const auto& c : cases) {
        const tool_run run =
            run_tool({"--foreground", maps.detail, "--output-dir", c.folder, maps.base});
        EXPECT_EQ(run.status, 1);
        // The comparison covers the whole text, so wording from the system, which varies between
        // platforms, would fail it.
        EXPECT_EQ(run.err, "quillfen-compose: " + c.folder + ": " + c.reason + "\n");
    }
}

TEST(ComposeSlips, NoImageIsWrittenToATerminal) {
    slip_folder maps;
    tool_environment terminal;
    // The flag stands in for a real terminal: run_tool captures the output in a string stream, so
    // the tool has to be told.
    terminal.stdout_is_terminal = true;
    // The format is given because "-" has no extension to take it from; the terminal is then the
    // one reason left to refuse.
    const tool_run run = run_tool({"-f", "png", maps.base, maps.detail, "-"}, terminal);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("quillfen-compose: standard output is a terminal", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with("\ntry 'quillfen-compose --help'\n")) << run.err;
    // A file named on a terminal is fine.
    EXPECT_EQ(run_tool({maps.base, maps.detail, maps.folder.file("o.png")}, terminal).status, 0);
}

TEST(ComposeSlips, VerboseSaysWhyASingleRunWasSkipped) {
    slip_folder maps;
    const std::string output = maps.folder.file("o.png");
    // A single run is one job, and shard 2 of 3 does not hold it. The skip counts as success,
    // hence status 0.
    const tool_run shard = run_tool({"-v", "--shard", "2/3", maps.base, maps.detail, output});
    EXPECT_EQ(shard.status, 0);
    EXPECT_EQ(shard.out, "quillfen-compose: " + output + ": skipped, not in this shard (2/3)\n");
    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(output)));
    // Sets both inputs a minute back, so the output written next is clearly newer even where file
    // times are coarse. Written within the same tick, it could compare as equal.
    for (const std::string& input : {maps.base, maps.detail})
        std::filesystem::last_write_time(
            path_from_utf8(input),
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60));
    ASSERT_EQ(run_tool({maps.base, maps.detail, output}).status, 0);
    const tool_run update = run_tool({"-v", "--update", maps.base, maps.detail, output});
    EXPECT_EQ(update.status, 0);
    EXPECT_EQ(update.out,
              "quillfen-compose: " + output + ": skipped, up to date (newer than both inputs)\n");
    // Without -v the same skip is silent.
    EXPECT_EQ(run_tool({"--update", maps.base, maps.detail, output}).out, "");
}

TEST(ComposeSlips, TheProgressLineFitsTheTerminal) {
    using std::chrono::seconds;
    // The first two names differ only in the digit before .png, so a cut at the end would make
    // them look alike. The third has characters of several bytes, so its length in bytes is more
    // than its width on screen.
    const std::vector<std::string> names = {
        "textures/rock_cliff_mossy_wet_normal_4k_variant_01.png",
        "textures/rock_cliff_mossy_wet_normal_4k_variant_02.png",
        "textures/"
        "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0_\xd1\x81\xd0\xba\xd0\xb0\xd0\xbb\xd1\x8b_"
        "\xd0\xbd\xd0\xbe\xd1\x80\xd0\xbc\xd0\xb0\xd0\xbb\xd0\xb8_03.png",
    };
    for (const int columns : {50, 40, 30, 20, 16, 80, 200}) {
        std::vector<std::string> texts;
        for (const std::string& name : names) {
            const std::string text = progress_text(1234, 5000, name, seconds(4000), columns);
            // Strictly less: the last column stays free, since writing into it can make a terminal
            // wrap the line.
            EXPECT_LT(display_width(text), static_cast<size_t>(columns)) << columns << ": " << text;
            // The count is kept at every width. It takes 14 columns, which just fits the narrowest
            // case, 16, where 15 may be used.
            EXPECT_TRUE(text.starts_with("1234/5000 jobs")) << text;
            texts.push_back(text);
        }
        // Where the name shows at all, its end tells the files apart.
        if (texts[0].find(".png") != std::string::npos) {
            EXPECT_NE(texts[0], texts[1]) << columns;
            EXPECT_NE(texts[0].find("01.png"), std::string::npos) << texts[0];
            EXPECT_EQ(texts[0].find("text"), std::string::npos) << "the folder is left out";
        }
    }
    EXPECT_EQ(progress_text(3, 10, "maps/rock_cliff_mossy_wet_normal.png", seconds(30), 50),
              "3/10 jobs  rock_c...al.png  0:30, about 1:10 left");
    // With the estimate this line would be 42 wide, over the 29 allowed, so the estimate is
    // dropped and the short name stays whole, at 25.
    EXPECT_EQ(progress_text(3, 10, "maps/rock.png", seconds(30), 30), "3/10 jobs  rock.png  0:30");
}

}  // namespace
