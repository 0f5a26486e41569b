// Measures how long File > Save Merged... keeps the real window busy: two maps
// like the save benchmarks' (a smooth base, a noise detail of half its size)
// are written as PNG files, loaded into the window's panels as a drop or the
// open dialog loads them, the slider set to its middle, and the composite saved
// through the menu command with its save dialog driven as a user would. Each
// save is timed with QueryPerformanceCounter from the moment the dialog is
// destroyed to the moment the command returns and the window handles input
// again; the seconds are printed. A measurement, not a test: CTest does not run
// it (scripts/measure-window-save.sh does).
//   window_save_measurement [--size N] [--repetitions N] [--formats png,jpeg,tga,bmp]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/save_images.h"
#include "core/composition.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/gdiplus_session.h"
#include "ui/image_panel.h"
#include "ui/startup.h"

using namespace quillfen;

namespace {

struct measured_format {
    const char* name;
    int filter;  // the save dialog's filter (1-based), as save_format_for_filter reads it
    const wchar_t* extension;
    save_format format;
};

constexpr measured_format known_formats[] = {
    {"png", 2, L".png", save_format::png},
    {"jpeg", 3, L".jpg", save_format::jpeg},
    {"tga", 4, L".tga", save_format::targa},
    {"bmp", 1, L".bmp", save_format::bmp},
};

// What the command line asks for.
int map_size = 8192;
int repetitions = 3;
std::vector<measured_format> formats(std::begin(known_formats), std::end(known_formats));

double seconds_between(LONGLONG start, LONGLONG end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end - start) / static_cast<double>(frequency.QuadPart);
}

LONGLONG counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// When the last top-level dialog of this thread was destroyed: the save
// dialog closing, or the question it asked.
LONGLONG dialog_destroyed_at = 0;

LRESULT CALLBACK record_dialog_destruction(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_DESTROYWND) {
        HWND window = reinterpret_cast<HWND>(wparam);
        if (class_name(window) == L"#32770" &&
            (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) == 0) {
            dialog_destroyed_at = counter_now();
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

struct timed_save {
    double busy_seconds;     // from the dialog's destruction to the command's return
    double command_seconds;  // the whole command, the dialog included
};

// Runs File > Save Merged... in the window, choosing `format`'s filter and
// typing `file`, and times it.
timed_save save_through_menu(HWND window, const measured_format& format,
                             const std::filesystem::path& file) {
    dialog_driver driver([&](HWND dialog) {
        choose_filter(dialog, format.filter);
        type_file_name_and_accept(dialog, file.wstring());
    });
    HHOOK hook =
        SetWindowsHookExW(WH_CBT, record_dialog_destruction, nullptr, GetCurrentThreadId());
    EXPECT_NE(hook, nullptr);
    dialog_destroyed_at = 0;
    const LONGLONG started = counter_now();
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    const LONGLONG ended = counter_now();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(driver.seen().size(), 1u) << "the save dialog only";
    EXPECT_NE(dialog_destroyed_at, 0) << "the save dialog was seen closing";
    return {seconds_between(dialog_destroyed_at, ended), seconds_between(started, ended)};
}

void move_slider(HWND window, HWND slider, int position) {
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(slider));
}

TEST(WindowSave, TimesEachFormatFromTheDialogClosingToTheWindowBeingFree) {
    temp_folder folder;
    const std::wstring base_path = (folder.path / L"base.png").wstring();
    const std::wstring detail_path = (folder.path / L"detail.png").wstring();
    const int position = SLIDER_MAX_POSITION / 2;

    // The benchmarks' composite of the same maps, to check the window holds it.
    image_data expected;
    {
        image_data base = make_smooth_base(map_size, 3);
        image_data detail = make_noise(map_size / 2, 3, 7);
        ASSERT_TRUE(has_image(base) && has_image(detail));
        write_png(base_path, base);
        write_png(detail_path, detail);
        composition composed = compose(base, detail, position, usable_core_count());
        expected = std::move(composed.composite);
    }

    shown_main_window shown;
    const LONGLONG load_started = counter_now();
    ASSERT_TRUE(load_into_panel(shown.record.background_panel, base_path,
                                shown.record.background_panel.own));
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, detail_path,
                                shown.record.foreground_panel.own));
    move_slider(shown.window(), shown.record.slider, position);
    pump_messages();
    const double load_seconds = seconds_between(load_started, counter_now());
    ASSERT_TRUE(same_image(composite_of(shown.record.composer).composite, expected))
        << "the window's composite is the benchmarks' one";
    std::printf("maps %d x %d and %d x %d (3 channels), position %d, %u hardware threads\n",
                map_size, map_size, map_size / 2, map_size / 2, position,
                std::thread::hardware_concurrency());
    std::printf("both maps loaded and the composite made in %.3f s\n", load_seconds);

    std::vector<std::vector<double>> busy(formats.size());
    for (int run = 1; run <= repetitions; ++run) {
        for (size_t f = 0; f < formats.size(); ++f) {
            const measured_format& format = formats[f];
            const std::filesystem::path file =
                folder.path / (L"composite-" + std::to_wstring(run) + format.extension);
            const timed_save timed = save_through_menu(shown.window(), format, file);
            ASSERT_TRUE(std::filesystem::exists(file)) << format.name;
            if (run == 1) {
                // Once per format: the file holds the whole composite in it.
                EXPECT_EQ(read_file_bytes(file),
                          encode_image(composite_of(shown.record.composer).composite, format.format,
                                       usable_core_count()))
                    << format.name;
            }
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            busy[f].push_back(timed.busy_seconds);
            std::printf("%-4s run %d: window busy %.3f s after the dialog (%.3f s with it)\n",
                        format.name, run, timed.busy_seconds, timed.command_seconds);
            std::fflush(stdout);
        }
    }
    for (size_t f = 0; f < formats.size(); ++f) {
        std::vector<double> sorted = busy[f];
        std::sort(sorted.begin(), sorted.end());
        std::string each;
        for (double seconds : busy[f]) {
            char text[32];
            std::snprintf(text, sizeof text, " %.2f", seconds);
            each += text;
        }
        std::printf("%s save of the %d x %d composite in the window:%s s (median %.2f s)\n",
                    formats[f].name, map_size, map_size, each.c_str(), sorted[sorted.size() / 2]);
    }
}

bool read_formats(const char* list) {
    formats.clear();
    std::string rest = list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string name = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const auto* found = std::find_if(std::begin(known_formats), std::end(known_formats),
                                         [&](const measured_format& f) { return name == f.name; });
        if (found == std::end(known_formats)) return false;
        formats.push_back(*found);
    }
    return !formats.empty();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(argv[i], "--size") == 0) {
            map_size = std::atoi(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--repetitions") == 0) {
            repetitions = std::atoi(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--formats") == 0) {
            if (!read_formats(argv[++i])) {
                std::fprintf(stderr, "window_save_measurement: formats are png, jpeg, tga, bmp\n");
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: window_save_measurement [--size N] [--repetitions N] "
                         "[--formats png,jpeg,tga,bmp]\n");
            return 2;
        }
    }
    if (map_size < 16 || map_size > 16384 || repetitions < 1 || repetitions > 100) {
        std::fprintf(stderr, "window_save_measurement: size 16 to 16384, 1 to 100 repetitions\n");
        return 2;
    }
    const gdiplus_session gdiplus;
    start_user_interface(test_instance());
    return RUN_ALL_TESTS();
}
