// The compose tool's batch forms: lists, the output folder, shards, updates,
// green conventions, stopping and progress, each job against a single run.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/compose_job.h"
#include "cli/compose_tool.h"
#include "cli/job_count.h"
#include "cli/job_runner.h"
#include "cli/progress_line.h"
#include "core/composition.h"
#include "core/parallel_bands.h"
#include "io/files/file_times.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/cli/tool_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#endif

using namespace quillfen;

namespace {

// Outputs are compared through these raw bytes, so two files that hold the same picture but were
// encoded differently count as different.
std::string bytes_of(const std::string& utf8_path) {
    return read_file_bytes(path_from_utf8(utf8_path));
}

bool exists(const std::string& utf8_path) {
    return std::filesystem::exists(path_from_utf8(utf8_path));
}

// Writes a random map of the given sizes in the format its name's extension says.
void write_map(const std::string& path, int width, int height, int channels, uint32_t seed) {
    const image_data map = make_random_image(width, height, channels, seed);
    // The format hangs on the exact text after the last dot: png, tga and bmp have their own
    // branches and everything else is saved as JPEG, which is how photo.jpg gets its format. A new
    // format in a test's file names needs a branch here.
    const std::string extension = path.substr(path.rfind('.') + 1);
    const save_format format = extension == "png"   ? save_format::png
                               : extension == "tga" ? save_format::targa
                               : extension == "bmp" ? save_format::bmp
                                                    : save_format::jpeg;
    // ASSERT_TRUE returns from the function it stands in, which has to return void. A failed save
    // therefore marks the test as failed but does not end the calling test, which goes on to its
    // next statement.
    ASSERT_TRUE(save_image_utf8(map, path, format, usable_core_count())) << path;
}

// What a single run of the tool writes for these arguments, in a folder of its own.
std::string single_run_bytes(std::vector<std::string> options, const std::string& background,
                             const std::string& foreground, const std::string& output_name) {
    // The reference gets a folder of its own so that it cannot overwrite the file under test, even
    // with the same name. The returned bytes are read before this folder object is destroyed at
    // the end of the function.
    temp_folder reference_folder;
    const std::string reference = reference_folder.file(output_name);
    // The options come first and the three file names last, as the tool's single form takes them.
    // The vector is a copy, so the caller's options stay as they were and can be used for further
    // runs.
    options.insert(options.end(), {background, foreground, reference});
    const tool_run run = run_tool(options);
    // This is EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
    // value. After a failed run the function still goes on to read the reference.
    EXPECT_EQ(run.status, 0) << run.err;
    return bytes_of(reference);
}

void write_text(const std::string& path, const std::string& text) {
    write_file_bytes(path_from_utf8(path), text);
}

// One job of a list, with its paths written as they will stand in the text. An empty position
// means that the line has no fourth field at all, so the tool's --position or default applies.
struct list_line {
    std::string background, foreground, output, position;
};

std::string list_text(const std::vector<list_line>& lines) {
    std::string text;
    for (const list_line& line : lines) {
        text += line.background + "\t" + line.foreground + "\t" + line.output;
        // The tab goes in together with the position, so a line without one ends after its third
        // field. A tab with nothing behind it would make an empty fourth field instead of leaving
        // it out.
        if (!line.position.empty()) text += "\t" + line.position;
        text += "\n";
    }
    return text;
}

TEST(ComposeBatch, MixedJobsMatchSingleRunsAndFailuresAreReported) {
    temp_folder folder;
    std::filesystem::create_directories(folder.path / "maps");
    std::filesystem::create_directories(folder.path / "lists");
    std::filesystem::create_directories(folder.path / "out");
    const struct {
        const char* name;
        int width, height, channels;
    } maps[] = {
        {"maps/wide.png", 24, 16, 3},   {"maps/alpha.tga", 17, 9, 4},
        {"maps/square.bmp", 32, 32, 3}, {"maps/photo.jpg", 20, 20, 3},
        {"maps/detail.tga", 10, 10, 4}, {"maps/same.png", 24, 16, 3},
    };
    // The seed goes up by one with each map, from 1 to 6, so wide.png and same.png have the same
    // size but are drawn from different seeds. A job that mixed them up would show in the bytes.
    uint32_t seed = 1;
    for (const auto& map : maps)
        write_map(folder.file(map.name), map.width, map.height, map.channels, seed++);

    // Paths in the list are relative to the list's folder.
    const std::vector<list_line> lines = {
        {"../maps/wide.png", "../maps/detail.tga", "../out/01.png", ""},
        {"../maps/wide.png", "../maps/same.png", "../out/02.tga", "128"},
        {"../maps/alpha.tga", "../maps/detail.tga", "../out/03.png", "0"},
        {"../maps/alpha.tga", "../maps/wide.png", "../out/04.bmp", "256"},
        {"../maps/square.bmp", "../maps/photo.jpg", "../out/05.jpg", "77"},
        {"../maps/missing.png", "../maps/detail.tga", "../out/06.png", ""},
        {"../maps/photo.jpg", "../maps/alpha.tga", "../out/07.TGA", "200"},
        {"../maps/square.bmp", "../maps/alpha.tga", "../out/08.jpeg", ""},
        {"../maps/wide.png", "../maps/detail.tga", "../out/made/09.png", "10"},
        {"../maps/same.png", "../maps/wide.png", "../out/10.png", "255"},
        {"../maps/photo.jpg", "../maps/photo.jpg", "../out/11.bmp", "1"},
        {"../maps/alpha.tga", "../maps/square.bmp", "../out/12.tga", ""},
    };
    // The list begins with a comment ended by \r\n and an empty line, so both line endings and
    // blank lines are covered along with the twelve jobs.
    std::string text = "# a dozen jobs\r\n\n" + list_text(lines);
    // The text searched for first occurs at the start of the fourth job, because the third pairs
    // alpha.tga with detail.tga. A line of blanks and a comment go in before it, so the reader
    // also has to skip such lines between jobs.
    text.insert(text.find("../maps/alpha.tga\t../maps/wide.png"), "   \t\n# comment\n");
    const std::string list = folder.file("lists/jobs.txt");
    write_text(list, text);

    const tool_run run = run_tool({"--position", "192", "-j", "4", "--batch", list});
    // One missing input gives status 1 while the other eleven jobs are still composed. The tests
    // expect 0 when no job failed and 2 when the command or the list is refused before a job
    // starts.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string lists_folder = path_to_utf8(path_from_utf8(list).parent_path());
    // Joining paths with / leaves \"..\" in place, so the result reads like
    // .../lists/../maps/missing.png. The message checked below has to name the file in just this
    // form, without the \"..\" being resolved.
    auto listed = [&](const std::string& relative) {
        return path_to_utf8(path_from_utf8(lists_folder) / path_from_utf8(relative));
    };
    EXPECT_NE(run.err.find("quillfen-compose: " + listed("../maps/missing.png") +
                           ": no such file or folder\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.err.ends_with("quillfen-compose: 11 composed, 0 skipped, 1 failed\n"))
        << run.err;

    for (const list_line& line : lines) {
        const std::string output = listed(line.output);
        if (line.background.find("missing") != std::string::npos) {
            EXPECT_FALSE(exists(output)) << output;
            continue;
        }
        // A line's own position wins over the 192 on the command line. Job 01 has none and is
        // compared with -p 192, while job 02 is compared with -p 128.
        const std::string position = line.position.empty() ? "192" : line.position;
        // The reference keeps the output's file name because its extension decides the format:
        // 07.TGA has to give the same bytes as a single run that writes to a file called 07.TGA.
        const std::string name = path_to_utf8(path_from_utf8(output).filename());
        const std::string expected = single_run_bytes({"-p", position}, listed(line.background),
                                                      listed(line.foreground), name);
        // Without this, a reference that came back empty could match an output that is empty as
        // well.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(bytes_of(output), expected) << line.output;
    }
    // No temporary file is left behind; the missing output folder was made.
    EXPECT_EQ(list_folder(folder.path / "out"),
              "01.png 02.tga 03.png 04.bmp 05.jpg 07.TGA 08.jpeg 10.png 11.bmp 12.tga made");
}

// A folder of n tiny distinct maps and a list of n jobs writing out/00.png...
struct small_batch {
    // The folder has to stay the first member. Members are initialized in the order they are
    // declared, and the initializers of list and foreground call folder.file.
    temp_folder folder;
    std::string list = folder.file("jobs.txt");
    std::vector<std::string> backgrounds, outputs;
    std::string foreground = folder.file("detail.png");
    explicit small_batch(int n) {
        std::filesystem::create_directories(folder.path / "out");
        // Seed 99 lies outside the seeds 1 to n given to the backgrounds as long as n is below 99,
        // so the foreground is drawn from a seed of its own.
        write_map(foreground, 6, 5, 3, 99);
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string number = std::to_string(i);
            // Numbers below ten get a leading zero, so job 3 reads base03.png and writes
            // out/03.png, and names sort in job order up to 99.
            if (i < 10) number.insert(number.begin(), '0');
            backgrounds.push_back(folder.file("base" + number + ".png"));
            outputs.push_back(folder.file("out/" + number + ".png"));
            write_map(backgrounds.back(), 8, 6, 3, static_cast<uint32_t>(i + 1));
            // The list holds relative names, which the tool resolves from the list's folder, while
            // backgrounds and outputs keep the full paths for the tests. The index in these
            // vectors is also the job's place in the list, counted from 0.
            text += "base" + number + ".png\tdetail.png\tout/" + number + ".png\n";
        }
        write_text(list, text);
    }
    // Returns the indices of the jobs whose output exists, whatever it holds. Tests that need to
    // know whether a file was rewritten compare write times instead.
    std::set<int> written() const {
        std::set<int> indices;
        for (size_t i = 0; i < outputs.size(); ++i)
            if (exists(outputs[i])) indices.insert(static_cast<int>(i));
        return indices;
    }
};

TEST(ComposeBatch, ShardsPartitionTheList) {
    small_batch batch(10);
    std::set<int> all;
    for (int k = 1; k <= 3; ++k) {
        // Outputs of earlier shards stay in the folder, so the run's own share is found as the
        // difference between what exists before and after it.
        const std::set<int> before = batch.written();
        const tool_run run = run_tool({"--shard", std::to_string(k) + "/3", "--batch", batch.list});
        ASSERT_EQ(run.status, 0) << run.err;
        std::set<int> added;
        for (int index : batch.written())
            if (!before.count(index)) added.insert(index);
        std::set<int> expected;
        // Shard k of 3 takes every third job from index k - 1 on. With ten jobs, shard 1 gets 0,
        // 3, 6 and 9, shard 2 gets 1, 4 and 7, and shard 3 gets 2, 5 and 8, so shards may differ
        // in size by one.
        for (int index = k - 1; index < 10; index += 3) expected.insert(index);
        EXPECT_EQ(added, expected) << "shard " << k;
        for (int index : added)
            EXPECT_TRUE(all.insert(index).second) << "job " << index << " twice";
    }
    EXPECT_EQ(all.size(), 10u);

    // The output-folder form is sharded by its backgrounds' order.
    temp_folder out;
    // Shard 2 of 4 starts at index 1 and steps by 4, which picks backgrounds 1, 5 and 9 out of the
    // ten. The order is that of the arguments, so they are appended in the batch's order.
    std::vector<std::string> arguments = {"--shard",        "2/4",          "--foreground",
                                          batch.foreground, "--output-dir", path_to_utf8(out.path)};
    arguments.insert(arguments.end(), batch.backgrounds.begin(), batch.backgrounds.end());
    ASSERT_EQ(run_tool(arguments).status, 0);
    EXPECT_EQ(list_folder(out.path), "base01.png base05.png base09.png");
}

// Sets a file's last write time to `offset` from now. (Files written within
// one tick of the file system's clock get equal times, so the test sets them.)
void set_write_time(const std::string& path, std::chrono::seconds offset) {
    // The offset is taken from the file clock's time at the call, so files set one after another
    // with the same offset may differ slightly. The gaps between the offsets in the test, ten
    // seconds and more, outweigh that.
    std::filesystem::last_write_time(path_from_utf8(path),
                                     std::filesystem::file_time_type::clock::now() + offset);
}

TEST(ComposeBatch, UpdateSkipsJobsNewerThanTheirInputs) {
    using std::chrono::seconds;
    small_batch batch(5);
    // Inputs are set to 60 seconds ago and outputs, below, to 30 seconds ago, so each output is
    // clearly newer than both of its inputs. The backgrounds are set before the foreground, which
    // the case of equal times further down relies on.
    for (const std::string& input : batch.backgrounds) set_write_time(input, seconds(-60));
    set_write_time(batch.foreground, seconds(-60));
    ASSERT_EQ(run_tool({"--batch", batch.list}).status, 0);
    std::vector<std::optional<file_time>> times;
    for (const std::string& output : batch.outputs) {
        set_write_time(output, seconds(-30));
        // The time is read back from the file rather than computed, so the later comparisons use
        // what the file system stored.
        times.push_back(last_write_time_of(output));
    }

    // -v names each job skipped, and why.
    const tool_run again = run_tool({"--update", "-v", "--batch", batch.list});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.err.ends_with("quillfen-compose: 0 composed, 5 skipped, 0 failed\n"))
        << again.err;
    for (const std::string& output : batch.outputs)
        EXPECT_NE(again.err.find("quillfen-compose: " + output +
                                 ": skipped, up to date (newer than both inputs)\n"),
                  std::string::npos)
            << again.err;
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(last_write_time_of(batch.outputs[i]), times[i]) << i;

    // An input changed after its output was written: only that job runs again.
    set_write_time(batch.backgrounds[3], seconds(-10));
    const tool_run touched = run_tool({"--update", "--batch", batch.list});
    EXPECT_EQ(touched.status, 0);
    // Without -v a run whose jobs all succeed or are skipped prints nothing, not even the summary
    // line.
    EXPECT_EQ(touched.err, "");
    EXPECT_GT(last_write_time_of(batch.outputs[3]), times[3]);
    EXPECT_EQ(last_write_time_of(batch.outputs[2]), times[2]);

    // An output exactly as old as an input is out of date, as make has it.
    std::filesystem::last_write_time(
        path_from_utf8(batch.outputs[1]),
        std::filesystem::last_write_time(path_from_utf8(batch.foreground)));
    // Output 1 now has exactly the foreground's time, and its background was set just before the
    // foreground, so the tie with the foreground is what decides. The other four outputs are newer
    // than their inputs and are skipped.
    const tool_run as_old = run_tool({"--update", "-v", "--batch", batch.list});
    EXPECT_TRUE(as_old.err.ends_with("quillfen-compose: 1 composed, 4 skipped, 0 failed\n"))
        << as_old.err;
    EXPECT_EQ(as_old.err.find(batch.outputs[1] + ": skipped"), std::string::npos) << as_old.err;

    // A changed foreground makes every job out of date; a missing output too.
    set_write_time(batch.foreground, seconds(5));
    std::filesystem::remove(path_from_utf8(batch.outputs[0]));
    // The whole text is compared, so it also shows that no \"skipped\" line is printed. The first
    // line is what -v adds about the settings.
    EXPECT_EQ(run_tool({"--update", "-v", "--batch", batch.list}).err,
              "quillfen-compose: level 1, method tangent-frame\n"
              "quillfen-compose: 5 composed, 0 skipped, 0 failed\n");
    EXPECT_EQ(batch.written().size(), 5u);
}

#ifndef _WIN32
// Sets a file's last write time to `seconds` and `nanoseconds` after 1970.
void set_write_time(const std::string& path, int64_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the last write time second; both are set to the
    // same value here.
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    // The time is read back because a file system may clamp a far date or round the nanoseconds.
    // The cases below differ by as little as one nanosecond, so a rounded time would test
    // something else than the table says.
    const std::optional<file_time> stored = last_write_time_of(path);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->seconds, seconds) << "the file system does not keep this date";
    ASSERT_EQ(stored->nanoseconds, nanoseconds);
}

// Times whose count of nanoseconds leaves 64 bits (after April 2262) compare
// as any others, and so do those before 1970.
TEST(ComposeBatch, UpdateComparesDatesOfAnyYear) {
    // Counted in nanoseconds this is about 1.36e19, above the 9.22e18 that a signed 64-bit number
    // holds. Wrapped to 64 bits it would turn negative and look older than today, so the first
    // case would be skipped instead of composed.
    constexpr int64_t year_2400 = 13569465600;  // 2400-01-01
    constexpr int64_t year_1960 = -315619200;   // 1960-01-01
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    // Each row gives one time for both inputs and one for the output, and the job is skipped only
    // if the output is strictly later. Nanoseconds count only when the seconds are equal:
    // 999999999 in one second is still before 0 in the next, and 500 is after 499 before 1970 too.
    const struct {
        int64_t input_seconds;
        long input_nanoseconds;
        int64_t output_seconds;
        long output_nanoseconds;
        bool skipped;
    } cases[] = {
        {year_2400, 0, now, 0, false},
        {now, 0, year_2400, 0, true},
        {year_2400, 0, year_2400, 1, true},
        {year_2400, 1, year_2400, 0, false},
        {year_2400, 999999999, year_2400 + 1, 0, true},
        {year_1960, 0, year_1960 + 100, 0, true},
        {year_1960, 500, year_1960, 499, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input_seconds << "." << c.input_nanoseconds << " "
                                        << c.output_seconds << "." << c.output_nanoseconds);
        small_batch batch(1);
        // The first run makes the output, so that what follows depends on the times and not on a
        // missing file. The times can be set only afterwards, since composing writes the output
        // anew.
        ASSERT_EQ(run_tool({"--batch", batch.list}).status, 0);
        for (const std::string& input : {batch.backgrounds[0], batch.foreground})
            set_write_time(input, c.input_seconds, c.input_nanoseconds);
        set_write_time(batch.outputs[0], c.output_seconds, c.output_nanoseconds);
        const tool_run run = run_tool({"--update", "-v", "--batch", batch.list});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.skipped ? "0 composed, 1 skipped, 0 failed\n"
                                                : "1 composed, 0 skipped, 0 failed\n"))
            << run.err;
    }
}
#endif

// The green samples of a decoded map inverted by hand, written as PNG.
std::string write_inverted_green(const std::string& source, const std::string& target) {
    image_data map = load_image_utf8(source).image;
    // Green is the second sample of each pixel, so the index starts at 1 and steps by the channel
    // count: 1, 4, 7 for three channels and 1, 5, 9 for four. Red, blue and alpha stay as they
    // are, and a green of 200 becomes 55.
    for (size_t i = 1; i < image_byte_count(map.width, map.height, map.channels);
         i += static_cast<size_t>(map.channels))
        map.pixels[i] = static_cast<uint8_t>(255 - map.pixels[i]);
    // PNG loses nothing, so the inverted map holds exactly the computed samples even when the
    // source has another format. The path is returned so that a call can stand where a file name
    // is needed.
    EXPECT_TRUE(save_image_utf8(map, target, save_format::png, usable_core_count()));
    return target;
}

TEST(ComposeBatch, GreenConventionsInvertTheForegroundBeforeAndTheCompositeAfter) {
    temp_folder folder;
    const std::string background = folder.file("base.png"), foreground = folder.file("detail.tga");
    write_map(background, 12, 9, 3, 5);
    write_map(foreground, 7, 7, 4, 6);
    const std::string inverted_foreground =
        write_inverted_green(foreground, folder.file("detail-inverted.png"));
    const std::string today = single_run_bytes({"-p", "160"}, background, foreground, "today.png");

    // In these rows a convention not given counts as opengl for the background and foreground, and
    // as the background's own for the output. The foreground is inverted when it differs from the
    // background, the composite when the output does. With directx for the background alone, the
    // foreground counts as opengl and is inverted, while the output follows the background and is
    // not.
    const struct {
        std::vector<std::string> conventions;  // background, foreground, output; "" not given
        bool foreground_inverted;
        bool composite_inverted;
    } cases[] = {
        {{"", "", ""}, false, false},
        {{"opengl", "opengl", "opengl"}, false, false},
        {{"directx", "directx", ""}, false, false},
        {{"directx", "directx", "directx"}, false, false},
        {{"", "directx", ""}, true, false},
        {{"opengl", "directx", "opengl"}, true, false},
        {{"directx", "", ""}, true, false},
        {{"directx", "opengl", "directx"}, true, false},
        {{"", "", "directx"}, false, true},
        {{"directx", "directx", "opengl"}, false, true},
        {{"opengl", "directx", "directx"}, true, true},
        {{"directx", "opengl", "opengl"}, true, true},
    };
    const char* option_names[] = {"--background-convention", "--foreground-convention",
                                  "--output-convention"};
    for (const auto& c : cases) {
        std::vector<std::string> options = {"-p", "160"};
        std::string shown;
        for (int i = 0; i < 3; ++i) {
            // An empty entry leaves the option out altogether. Passing it with an empty value
            // would be something else: the tool refuses that as a usage error.
            if (c.conventions[i].empty()) continue;
            options.insert(options.end(), {option_names[i], c.conventions[i]});
            shown += std::string(option_names[i]) + " " + c.conventions[i] + " ";
        }
        // Expected: today's tool on the pre-inverted foreground, its composite
        // then inverted by hand.
        std::string expected =
            single_run_bytes({"-p", "160"}, background,
                             c.foreground_inverted ? inverted_foreground : foreground, "plain.png");
        if (c.composite_inverted) {
            // The plain composite has to be a file before write_inverted_green can load it. This
            // folder lives until the end of the block, by which time the inverted bytes have been
            // read into expected.
            temp_folder scratch;
            write_file_bytes(path_from_utf8(scratch.file("plain.png")), expected);
            expected = bytes_of(
                write_inverted_green(scratch.file("plain.png"), scratch.file("inverted.png")));
        }
        // The expected bytes have to equal today's exactly when nothing is inverted. This guards
        // the test itself: if inverting changed nothing in these maps, the comparisons below could
        // not tell the cases apart.
        EXPECT_EQ(expected == today, !c.foreground_inverted && !c.composite_inverted) << shown;

        // The single form, a list and the output folder give the same bytes.
        const std::string single = folder.file("single.png");
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {background, foreground, single});
        ASSERT_EQ(run_tool(arguments).status, 0) << shown;
        EXPECT_EQ(bytes_of(single), expected) << shown;

        // The same output names are used again in each case. The runs have no --update, so every
        // one composes anew and the bytes compared belong to the current options.
        write_text(folder.file("list.txt"), "base.png\tdetail.tga\tlisted.png\n");
        arguments = options;
        arguments.insert(arguments.end(), {"--batch", folder.file("list.txt")});
        ASSERT_EQ(run_tool(arguments).status, 0) << shown;
        EXPECT_EQ(bytes_of(folder.file("listed.png")), expected) << shown;

        arguments = options;
        arguments.insert(arguments.end(), {"--format", "png", "--foreground", foreground,
                                           "--output-dir", folder.file("out"), background});
        ASSERT_EQ(run_tool(arguments).status, 0) << shown;
        EXPECT_EQ(bytes_of(folder.file("out/base.png")), expected) << shown;
    }
}

TEST(ComposeBatch, MalformedListsAreRefusedBeforeAnyJob) {
    temp_folder folder;
    write_map(folder.file("base.png"), 8, 8, 3, 1);
    write_map(folder.file("detail.png"), 8, 8, 3, 2);
    std::filesystem::create_directories(folder.path / "a-folder");
    // A valid first line in each written list. If the tool started jobs while still reading,
    // good.png would exist by the time the bad second line was found.
    const std::string good = "base.png\tdetail.png\tgood.png\n";
    const struct {
        std::string text;  // written to list.txt; empty: the list is `list` itself
        std::string list;
        std::string message;  // after "quillfen-compose: LIST"
    } cases[] = {
        {good + "base.png\tdetail.png\n", "", ":2: 2 fields, expected BACKGROUND"},
        {good + "# note\nbase.png\tdetail.png\tx.png\t1025\n", "",
         ":3: the position must be an integer from 0 to 1024, not '1025'"},
        {good + "base.png\tdetail.png\tx.png\t-\t\n", "", ":2: field 5 (MASK) is empty"},
        {good + "base.png\tdetail.png\tx.png\t12\t-\n", "",
         ":2: standard input ('-') cannot be a mask"},
        {good + "base.png\tdetail.png\tx.png\t--\tm.png\n", "",
         ":2: the position must be an integer from 0 to 1024, not '--'"},
        {good + "base.png\tdetail.png\tx.png\t12\tbase.png\tmore\n", "", ":2: 6 fields"},
        {good + "base.png\tdetail.png\tdetail.png\t12\tbase.png\n", "",
         ":2: the output 'detail.png' would replace its own foreground"},
        {good + "base.png\tdetail.png\tm.png\t12\tm.png\n", "",
         ":2: the output 'm.png' would replace its own mask"},
        {good + "base.png\tdetail.png\tx.png\t-1\n", "", ":2: the position must be an integer"},
        {good + "base.png\tdetail.png\tx.gif\n", "", ":2: cannot tell the format from 'x.gif'"},
        {good + "base.png\t\tx.png\n", "", ":2: field 2 is empty"},
        {good + "base.png\tdetail.png\tgood.png\n", "", ":2: 'good.png' is also written by line 1"},
        {good + "base\xff.png\tdetail.png\tx.png\n", "", ":2: not UTF-8 text"},
        {good + "base.png\tdetail.png\t-\n", "",
         ":2: standard output ('-') cannot take the jobs of a list"},
        {"", "missing.txt", ": no such file or folder"},
        {"", "a-folder", ": "},
    };
    for (const auto& c : cases) {
        const std::string list = folder.file(c.list.empty() ? "list.txt" : c.list);
        if (c.list.empty()) write_text(list, c.text);
        const tool_run run = run_tool({"--batch", list});
        EXPECT_EQ(run.status, 2) << c.message;
        // rfind with start 0 can match only at the beginning, so this asks whether the error
        // starts with the list's path and the message. What follows may vary, which leaves room
        // for the system's own wording in the a-folder case.
        EXPECT_EQ(run.err.rfind("quillfen-compose: " + list + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(exists(folder.file("good.png"))) << c.message;
        EXPECT_FALSE(exists(folder.file("x.png"))) << c.message;
    }

    // Standard input: named as such; relative paths from the current folder.
    std::istringstream input("a.png\tb.png\n");
    tool_environment environment;
    // The environment holds only a pointer to the stream, so the stream has to live until run_tool
    // returns.
    environment.standard_input = &input;
    const tool_run run = run_tool({"--batch", "-"}, environment);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("quillfen-compose: (standard input):1: 2 fields", 0), 0u) << run.err;
}

TEST(ComposeBatch, ListFromStandardInput) {
    temp_folder folder;
    write_map(folder.file("base.png"), 9, 7, 3, 1);
    write_map(folder.file("detail.png"), 4, 4, 4, 2);
    // The list starts with the three bytes of a UTF-8 byte order mark. The tool has to drop them,
    // or they would become part of the first background's path and the file would not be found.
    std::istringstream input("\xef\xbb\xbf" + folder.file("base.png") + "\t" +
                             folder.file("detail.png") + "\t" + folder.file("out.tga") + "\t64\n");
    tool_environment environment;
    environment.standard_input = &input;
    const tool_run run = run_tool({"--batch", "-"}, environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bytes_of(folder.file("out.tga")),
              single_run_bytes({"-p", "64"}, folder.file("base.png"), folder.file("detail.png"),
                               "x.tga"));
}

TEST(ComposeBatch, OutputFolderNamesEachOutputAfterItsBackground) {
    temp_folder folder;
    // Only the parent folders are made here, so that sub and other exist for write_map. No file is
    // written for grass.psd: its job below is refused for its extension alone.
    for (const char* name :
         {"rock.png", "Bark.TGA", "sub/moss.jpg", "other/rock.png", "grass.psd", "detail.png"})
        std::filesystem::create_directories(path_from_utf8(folder.file(name)).parent_path());
    write_map(folder.file("rock.png"), 10, 8, 3, 1);
    write_map(folder.file("Bark.TGA"), 6, 6, 4, 2);
    write_map(folder.file("sub/moss.jpg"), 7, 5, 3, 3);
    write_map(folder.file("other/rock.png"), 5, 5, 3, 4);
    write_map(folder.file("detail.png"), 4, 4, 3, 5);
    const std::string out = folder.file("made/here");  // made when missing

    tool_run run =
        run_tool({"-p", "99", "--foreground", folder.file("detail.png"), "--output-dir", out,
                  folder.file("rock.png"), folder.file("Bark.TGA"), folder.file("sub/moss.jpg")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(list_folder(path_from_utf8(out)), "Bark.TGA moss.jpg rock.png");
    for (const char* name : {"rock.png", "Bark.TGA", "sub/moss.jpg"}) {
        const std::string output_name = path_to_utf8(path_from_utf8(name).filename());
        // Without --format the output keeps the background's name and extension, letter case
        // included, and loses its folder: sub/moss.jpg becomes moss.jpg. With --format the
        // extension is replaced, so Bark.TGA becomes Bark.bmp below.
        EXPECT_EQ(bytes_of(out + "/" + output_name),
                  single_run_bytes({"-p", "99"}, folder.file(name), folder.file("detail.png"),
                                   output_name))
            << name;
    }

    temp_folder formatted;
    run =
        run_tool({"--format", "BMP", "--foreground", folder.file("detail.png"), "--output-dir",
                  path_to_utf8(formatted.path), folder.file("rock.png"), folder.file("Bark.TGA")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(list_folder(formatted.path), "Bark.bmp rock.bmp");

    // An empty message marks a case that has to succeed: rock.png and moss.jpg become rock.png and
    // moss.png. In the first case both backgrounds are called rock.png once their folders are
    // dropped, so the two jobs would write one file.
    const struct {
        std::vector<std::string> backgrounds;
        std::string format;
        std::string message;
    } refused[] = {
        {{"rock.png", "other/rock.png"}, "", "would both write"},
        {{"rock.png", "sub/moss.jpg"}, "png", ""},
        {{"grass.psd"}, "", "cannot tell the format for"},
        {{"rock.png"}, "", "would replace an input of its own"},  // written into its own folder
    };
    for (const auto& c : refused) {
        temp_folder target;
        std::vector<std::string> arguments = {
            "--foreground", folder.file("detail.png"), "--output-dir",
            c.message.find("replace") != std::string::npos ? path_to_utf8(folder.path)
                                                           : path_to_utf8(target.path)};
        if (!c.format.empty()) arguments.insert(arguments.end(), {"--format", c.format});
        for (const std::string& name : c.backgrounds) arguments.push_back(folder.file(name));
        const std::string rock_before = bytes_of(folder.file("rock.png"));
        run = run_tool(arguments);
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;  // rock.png and moss.png do not clash
            continue;
        }
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(list_folder(target.path), "");
        EXPECT_EQ(bytes_of(folder.file("rock.png")), rock_before);
    }
}

TEST(ComposeBatch, NewOptionsRefuseBadValues) {
    // Names such as l, a and f.png stand for files that were never made, as the arguments have to
    // be refused before a file is opened. Shards count from 1, so 0/3 lies below the range and 4/3
    // above it.
    const std::vector<std::vector<std::string>> cases = {
        {"-j", "0", "--batch", "l"},
        {"--jobs", "x", "--batch", "l"},
        {"--jobs=", "--batch", "l"},
        {"--shard", "0/3", "--batch", "l"},
        {"--shard", "4/3", "--batch", "l"},
        {"--shard", "3", "--batch", "l"},
        {"--shard", "1/0", "--batch", "l"},
        {"--shard", "1/3/5", "--batch", "l"},
        {"--background-convention", "up", "a", "b", "c.png"},
        {"--foreground-convention", "", "a", "b", "c.png"},
        {"--output-convention", "vulkan", "a", "b", "c.png"},
        {"--batch", "l", "a", "b", "c.png"},
        {"--batch", "l", "--foreground", "f.png", "--output-dir", "d"},
        {"--output-dir", "d", "a.png"},
        {"--foreground", "f.png", "a.png"},
        {"--foreground", "f.png", "--output-dir", "d"},
        {"--update=yes", "a", "b", "c.png"},
        {"--batch"},
    };
    for (const auto& arguments : cases) expect_usage_error(arguments);
}

TEST(ComposeBatch, AStopStartsNoNewJob) {
    small_batch batch(4);
    // The flag is set before the run starts, so the result does not depend on timing: none of the
    // four jobs may begin. The run ends with status 1 although no job failed, since work was left
    // undone.
    std::atomic<bool> stop{true};
    tool_environment environment;
    environment.stop = &stop;
    const tool_run run = run_tool({"--batch", batch.list}, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.ends_with("quillfen-compose: 0 composed, 0 skipped, 0 failed\n"
                          "quillfen-compose: stopped: 4 jobs left undone\n"))
        << run.err;
    EXPECT_TRUE(batch.written().empty());
}

TEST(ComposeBatch, ProgressOnlyOnATerminal) {
    small_batch batch(3);
    tool_environment terminal;
    terminal.stderr_is_terminal = true;
    // One job at a time makes the jobs finish one after another, so the counts 1/3 and 3/3 can
    // both be looked for. Each progress text starts with \\r, which takes it back to the start of
    // the same terminal line.
    const tool_run shown = run_tool({"-j", "1", "--batch", batch.list}, terminal);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("\r1/3 jobs"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\r3/3 jobs"), std::string::npos) << shown.err;
    EXPECT_TRUE(shown.err.ends_with("\r")) << "the line is cleared at the end";

    const tool_run quiet = run_tool({"--batch", batch.list});
    EXPECT_EQ(quiet.err, "");

    using std::chrono::seconds;
    EXPECT_EQ(progress_text(0, 10, "", seconds(0)), "0/10 jobs  0:00");
    // Five jobs in 75 seconds are 15 seconds each, so the remaining 15 need about 225 seconds, or
    // 3:45. With no job finished, or with all of them finished, there is no estimate. The name
    // shown is the part after the last slash, of either kind.
    EXPECT_EQ(progress_text(5, 20, "maps/out/rock.png", seconds(75)),
              "5/20 jobs  rock.png  1:15, about 3:45 left");
    EXPECT_EQ(progress_text(20, 20, "a\\b.png", seconds(3725)), "20/20 jobs  b.png  1:02:05");
}

TEST(ComposeBatch, DefaultJobCountKeepsWithinTheAvailableMemory) {
    small_batch batch(6);  // 8 x 6 backgrounds, a 6 x 5 foreground
    std::vector<compose_job> jobs(6);
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].background = batch.backgrounds[i];
        jobs[i].foreground = batch.foreground;
    }
    const uint64_t job_memory = estimated_job_memory(8 * 6, 6 * 5);
    // For 48 background and 30 foreground pixels this is 1536 + 120 = 1656 bytes.
    EXPECT_EQ(job_memory, 32u * 48 + 4 * 30);
    EXPECT_EQ(default_job_count(jobs, 4, 0), 4);   // memory unknown: the cores
    EXPECT_EQ(default_job_count(jobs, 16, 0), 6);  // never more than the jobs
    // Room for three jobs and one byte more gives 3, which is below both the 16 cores and the 6
    // jobs. Memory for half a job still gives 1 in the next line, so a batch can always start.
    EXPECT_EQ(default_job_count(jobs, 16, job_memory * 3 + 1), 3);
    EXPECT_EQ(default_job_count(jobs, 16, job_memory / 2), 1);
    EXPECT_EQ(default_job_count(jobs, 2, job_memory * 100), 2);
    jobs[4].background = batch.folder.file("missing.png");  // cannot be read: counts as nothing
    EXPECT_EQ(default_job_count(jobs, 16, job_memory * 3 + 1), 3);
}

// A mask and a repeated detail take memory of their own: the mask decoded
// and fitted to the background, the detail's tile.
TEST(ComposeBatch, DefaultJobCountCountsTheMaskAndTheRepeatedDetailsTile) {
    small_batch batch(6);  // 8 x 6 backgrounds, a 6 x 5 foreground
    const std::string mask = batch.folder.file("mask.png");
    write_map(mask, 32, 24, 3, 7);
    // The mask has 192 pixels here, which adds 4 * 192 bytes for the decoded mask and 48 for the
    // one fitted to the background: 1536 + 120 + 768 + 48 = 2472. In the next check a mask depth
    // of 16 doubles both mask parts and nothing else.
    EXPECT_EQ(estimated_job_memory(48, 30, 8, 8, 192, 8, 0), 32u * 48 + 4 * 30 + 4 * 192 + 48);
    EXPECT_EQ(estimated_job_memory(48, 30, 8, 8, 192, 16, 0),
              32u * 48 + 4 * 30 + 2 * (4 * 192 + 48));
    // Two tiles across an 8-wide base: 4 x 3 each (5 rows of 6 kept in proportion).
    EXPECT_EQ(detail_tile_extent(8, 6, 5, 2).width, 4);
    EXPECT_EQ(detail_tile_extent(8, 6, 5, 2).height, 3);
    EXPECT_EQ(estimated_job_memory(48, 30, 16, 8, 0, 8, 12),
              2 * 32u * 48 + 4 * 30 + 2 * 4 * 30 + 2 * 4 * 12);
    const uint64_t plain = estimated_job_memory(8 * 6, 6 * 5);
    const uint64_t masked = estimated_job_memory(8 * 6, 6 * 5, 8, 8, 32 * 24);
    const uint64_t repeated = estimated_job_memory(8 * 6, 6 * 5, 8, 8, 0, 8, 4 * 3);
    ASSERT_GT(masked, plain * 2);  // so that the counts below differ
    // All six jobs are alike but for the background. An empty mask name means no mask and a repeat
    // of 0 no tiling, so each call brings in one of the two costs at a time.
    const auto jobs_with = [&](const std::string& mask_file, int repeat) {
        std::vector<compose_job> jobs(6);
        for (size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].background = batch.backgrounds[i];
            jobs[i].foreground = batch.foreground;
            jobs[i].mask = mask_file;
            jobs[i].blend.detail_repeat = repeat;
        }
        return jobs;
    };
    // A plain job takes 1656 bytes and a masked one 1656 + 4 * 768 + 48 = 4776, so the room is
    // 9553. That holds five plain jobs but only two masked ones, and a count that left out the
    // mask would be 5.
    const uint64_t room = masked * 2 + 1;
    EXPECT_EQ(default_job_count(jobs_with("", 0), 16, room), static_cast<int>(room / plain));
    EXPECT_EQ(default_job_count(jobs_with(mask, 0), 16, room), 2);
    EXPECT_EQ(default_job_count(jobs_with("", 2), 16, repeated * 3 + 1), 3);
    // Room for three plain jobs has to be too little for three with a repeated detail, which shows
    // that the tile is counted at all.
    EXPECT_LT(default_job_count(jobs_with("", 2), 16, plain * 3 + 1), 3);
}

// The worker counts that reached the bands, per calling thread (one thread a
// job while every job of the batch runs at once). A thread's first call waits
// until every job has made one, so that the jobs overlap: each job then
// decided its count while the others it started after were running.
struct worker_counts_seen {
    std::mutex lock;
    std::condition_variable all_started;
    size_t overlapping_jobs = 1;
    std::map<int, std::set<int>> by_thread;  // by thread_number()
};
// The observer gets no argument of the test's own, so it records here. The lock guards by_thread
// while jobs run; the test itself touches these fields only before run_jobs starts and after it
// has returned.
worker_counts_seen counts_seen;

// A number for the calling thread that no later thread gets (a finished
// thread's std::thread::id may be given to the next one).
int thread_number() {
    // The counter is shared by all threads, while number is set once in each thread at its first
    // call here. fetch_add hands out a different value to each thread even when several ask at
    // once.
    static std::atomic<int> next{0};
    thread_local const int number = next.fetch_add(1);
    return number;
}

void record_worker_count(int workers, int64_t, int) {
    std::unique_lock<std::mutex> hold(counts_seen.lock);
    const int thread = thread_number();
    // This has to be asked before the next line, because the subscript there creates the thread's
    // entry.
    const bool first = counts_seen.by_thread.count(thread) == 0;
    counts_seen.by_thread[thread].insert(workers);
    if (!first) return;
    counts_seen.all_started.notify_all();
    // Waiting releases the lock, without which no other thread could add its entry. With two
    // overlapping jobs the first thread sees a size of 1 and sleeps; the second makes it 2, wakes
    // the first and passes straight through. After 60 seconds the thread goes on anyway, so a
    // missing job makes the test fail rather than hang.
    counts_seen.all_started.wait_for(hold, std::chrono::seconds(60), [] {
        return counts_seen.by_thread.size() >= counts_seen.overlapping_jobs;
    });
}

TEST(ComposeBatch, EachJobComposesAndSavesWithItsOwnWorkerCount) {
    temp_folder folder;
    const std::string foreground = folder.file("detail.png");
    write_map(foreground, 128, 128, 3, 90);
    struct count_case {
        int cores;
        int jobs;
        int jobs_at_once;
        std::multiset<int> counts;  // each job's, all of its calls
    };
    // Jobs that start while others run get a share of the cores each: the
    // first alone all of them, the second half, the third a third. The jobs
    // save DDS files, whose block compression and mip levels are split into
    // bands on the job's thread too (and, past one worker, the smaller levels
    // on a thread of the save's own, with the same count): a save on any
    // other count than its job's shows as a second count on that thread, or
    // as a count no job has.
    const count_case cases[] = {
        {4, 2, 2, {4, 2}}, {6, 3, 3, {6, 3, 2}}, {3, 3, 1, {3}}, {1, 2, 2, {1, 1}}};
    for (const count_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.jobs << " jobs, "
                                        << c.jobs_at_once << " at once");
        std::vector<compose_job> jobs(static_cast<size_t>(c.jobs));
        for (int j = 0; j < c.jobs; ++j) {
            compose_job& job = jobs[static_cast<size_t>(j)];
            job.background = folder.file("base" + std::to_string(j) + ".png");
            write_map(job.background, 256, 256, 3, 91 + static_cast<uint32_t>(j));
            job.foreground = foreground;
            job.output = folder.file("out" + std::to_string(j) + ".dds");
            job.format = save_format::dds;
        }
        runner_settings settings;
        settings.cores = c.cores;
        settings.jobs_at_once = c.jobs_at_once;
        // The record is emptied and the number of jobs to wait for is set before the observer goes
        // in, so what write_map did above is not recorded. The number must not exceed the jobs
        // that really run at once, or the first calls would wait out their time limit.
        counts_seen.by_thread.clear();
        counts_seen.overlapping_jobs = static_cast<size_t>(c.jobs_at_once);
        std::ostringstream err;
        observe_band_counts(record_worker_count);
        const batch_counts counts = run_jobs(jobs, settings, err);
        // The observer is taken out before the reference runs below, which use bands of their own
        // and would otherwise be recorded and held up as well.
        observe_band_counts(nullptr);
        EXPECT_EQ(counts.composed, c.jobs) << err.str();
        std::set<int> seen;
        for (const auto& [thread, workers] : counts_seen.by_thread) {
            EXPECT_EQ(workers.size(), 1u) << "a job whose worker count changed";
            seen.insert(workers.begin(), workers.end());
        }
        // Which job gets which count depends on the order they start in, so only the set of counts
        // is compared. Equal counts fall together in it: {1, 1} is compared as {1}.
        EXPECT_EQ(seen, std::set<int>(c.counts.begin(), c.counts.end()));
        // The composites are those of a single run, whatever each job's count.
        for (int j = 0; j < c.jobs; ++j)
            EXPECT_EQ(bytes_of(jobs[static_cast<size_t>(j)].output),
                      single_run_bytes({}, jobs[static_cast<size_t>(j)].background, foreground,
                                       "out.dds"))
                << "job " << j;
    }
}

TEST(ComposeBatch, NamesInCyrillicAndChinese) {
    temp_folder folder;
    // The names are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
    // assumes for the source text.
    const std::string russian = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd1\x8b";          // карты
    const std::string chinese = "\xe6\xb3\x95\xe7\xba\xbf\xe8\xb4\xb4\xe5\x9b\xbe";  // 法线贴图
    std::filesystem::create_directories(path_from_utf8(folder.file(russian)));
    const std::string background =
        folder.file(russian + "/" + "\xd0\xbe\xd1\x81\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xb0.png");
    const std::string foreground = folder.file(russian + "/" + chinese + ".tga");
    write_map(background, 9, 9, 3, 1);
    write_map(foreground, 5, 5, 4, 2);
    const std::string list =
        folder.file(russian + "/" + "\xe4\xbb\xbb\xe5\x8a\xa1.txt");  // 任务.txt
    // The names are relative to the list, whose own folder has a Cyrillic name. The output's name
    // contains a space, which has to stay part of the field because the fields are separated by
    // tabs.
    write_text(
        list,
        list_text({{path_to_utf8(path_from_utf8(background).filename()), chinese + ".tga",
                    chinese + " \xd0\xb8\xd1\x82\xd0\xbe\xd0\xb3.png", ""}}));  // 法线贴图 итог.png
    const tool_run run = run_tool({"--batch", list});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string output =
        folder.file(russian + "/" + chinese + " \xd0\xb8\xd1\x82\xd0\xbe\xd0\xb3.png");
    EXPECT_EQ(bytes_of(output), single_run_bytes({}, background, foreground, "x.png"));
}

}  // namespace
