// Measures how long a slider move takes in the real window: two maps like the
// core benchmark's (noise, both of one size, three channels) are put into the
// window's panels as a load puts them, and the slider is moved by its own
// keyboard handling, as a user's arrow keys move it. Each move is timed with
// QueryPerformanceCounter from the key reaching the trackbar to the window
// and the actual-pixels window (when open) having painted everything the
// move changed: the trackbar's notification, the composite, the label, the
// panel and the actual-pixels window. The same process also times the core
// alone (set_position on a compositor of its own over the same maps), so the
// window's share and the core's share under Wine are told apart. The core
// alone and the four views (raw and lit, the actual-pixels window closed and
// open) take turns in blocks of a quarter of the moves, so that a change of
// the machine's pace within a round reaches them all. Medians and ranges are
// printed, in milliseconds. A measurement, not a test: CTest does
// not run it (scripts/measure-window-slider.sh does, beside the core benchmark).
//   window_slider_measurement [--sizes 4096,8192] [--moves N] [--rounds N]
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench/save_images.h"
#include "core/compositor.h"
#include "core/lit_preview.h"
#include "core/parallel_bands.h"
#include "core/resampler.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/ui/window_harness.h"
#include "ui/gdiplus_session.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/startup.h"

using namespace quillfen;

namespace {

std::vector<int> sizes = {4096, 8192};
int moves = 40;
int rounds = 2;

LONGLONG counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double milliseconds_between(LONGLONG start, LONGLONG end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end - start) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct summary {
    double median = 0;
    double lowest = 0;
    double highest = 0;
};

summary summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    if (times.empty()) return {};
    return summary{times[times.size() / 2], times.front(), times.back()};
}

void print_line(const char* what, int size, const summary& times) {
    std::printf("%-34s %5d: median %7.2f ms  (%.2f to %.2f)\n", what, size, times.median,
                times.lowest, times.highest);
    std::fflush(stdout);
}

// Puts `source` into `panel` as a load does, without a file: the preview,
// the bitmap and the message to the main window.
void put_into_panel(image_window& panel, image_data source) {
    image_data preview = make_preview(source, usable_core_count());
    ASSERT_TRUE(replace_panel_image(panel, std::move(source), std::move(preview)));
    panel.name = L"measured.png";
    SendMessageW(panel.parent, WM_IMAGE_LOADED, 0, 0);
}

// A compositor of its own over the window's maps, prepared, for the core alone.
compositor core_alone_over(const main_window& record) {
    compositor core(compositor_use::slider, usable_core_count());
    set_background(core, record.background_panel.source);
    set_foreground(core, record.foreground_panel.source);
    set_position(core, 1);
    return core;
}

// `count` moves of the core alone, each timed into `times`, at positions that
// differ from one move to the next, as the benchmark's do.
void time_core_alone(compositor& core, int count, std::vector<double>& times) {
    for (int move = 0; move < count; ++move) {
        const LONGLONG start = counter_now();
        set_position(core, 64 + move % 128);
        times.push_back(milliseconds_between(start, counter_now()));
    }
}

// The lit preview's shading on its own, at the composite's preview size,
// right after a move of the core and a while after one (the band threads
// asleep).
void time_shading(const main_window& record, int size) {
    compositor core(compositor_use::slider, usable_core_count());
    set_background(core, record.background_panel.source);
    set_foreground(core, record.foreground_panel.source);
    set_position(core, 1);
    const image_view preview = composite_of(core).preview;
    image_data grey = allocate_image(preview.width, preview.height, 4);
    std::vector<double> after_move, after_pause, one_thread;
    for (int move = 0; move < moves; ++move) {
        set_position(core, 64 + move % 128);
        LONGLONG start = counter_now();
        shade_lit(preview, sample_order::bgr, false, default_light(), usable_core_count(), grey);
        after_move.push_back(milliseconds_between(start, counter_now()));
        Sleep(5);
        start = counter_now();
        shade_lit(preview, sample_order::bgr, false, default_light(), usable_core_count(), grey);
        after_pause.push_back(milliseconds_between(start, counter_now()));
        start = counter_now();
        shade_lit(preview, sample_order::bgr, false, default_light(), 1, grey);
        one_thread.push_back(milliseconds_between(start, counter_now()));
    }
    print_line("  shading: right after a core move", size, summarise(after_move));
    print_line("  shading: after 5 ms asleep", size, summarise(after_pause));
    print_line("  shading: on one thread", size, summarise(one_thread));
    for (int threads : {2, 4, 8}) {
        std::vector<double> times;
        for (int move = 0; move < moves; ++move) {
            const LONGLONG start = counter_now();
            shade_lit(preview, sample_order::bgr, false, default_light(), threads, grey);
            times.push_back(milliseconds_between(start, counter_now()));
        }
        char what[64];
        std::snprintf(what, sizeof what, "  shading on %d threads", threads);
        print_line(what, size, summarise(times));
    }
    for (int bands : {2, 4, 8, 15}) {
        std::vector<double> empty;
        for (int move = 0; move < moves; ++move) {
            const LONGLONG start = counter_now();
            run_bands(bands, bands, [](int, int64_t, int64_t) {});
            empty.push_back(milliseconds_between(start, counter_now()));
        }
        char what[64];
        std::snprintf(what, sizeof what, "  empty band job, %d bands", bands);
        print_line(what, size, summarise(empty));
    }
}

// The parts of window moves, each move's times.
struct move_times {
    std::vector<double> whole;     // from the key to the end of the painting
    std::vector<double> handling;  // the key's handling: the notification and the rebuild
    std::vector<double> painting;  // the painting that follows
};

// `count` moves made by the arrow keys on the trackbar, each timed up to the
// end of the painting it caused, into `times`.
void time_window_moves(main_window& record, int count, move_times& times) {
    SetFocus(record.slider);
    SendMessageW(record.slider, TBM_SETPOS, TRUE, 128);
    SendMessageW(record.window, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                 reinterpret_cast<LPARAM>(record.slider));
    pump_messages();
    for (int move = 0; move < count; ++move) {
        // Right, then left: a new position every time.
        const WPARAM key = move % 2 == 0 ? VK_RIGHT : VK_LEFT;
        const LONGLONG start = counter_now();
        SendMessageW(record.slider, WM_KEYDOWN, key, 1);
        const LONGLONG handled = counter_now();
        RedrawWindow(record.window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (record.actual.window != nullptr) UpdateWindow(record.actual.window);
        const LONGLONG painted = counter_now();
        times.whole.push_back(milliseconds_between(start, painted));
        times.handling.push_back(milliseconds_between(start, handled));
        times.painting.push_back(milliseconds_between(handled, painted));
        SendMessageW(record.slider, WM_KEYUP, key, 0xC0000001);
        pump_messages();
    }
}

// The four views a move is timed in: raw or lit, with the actual-pixels
// window closed or open.
struct window_view {
    bool actual;
    bool lit;
};
constexpr window_view views[] = {{false, false}, {false, true}, {true, false}, {true, true}};

void show_view(main_window& record, const window_view& view) {
    const bool open = record.actual.window != nullptr;
    if (open && !view.actual) DestroyWindow(record.actual.window);
    if (!open && view.actual) SendMessageW(record.window, WM_COMMAND, CMD_VIEW_ACTUAL_PIXELS, 0);
    if (record.view.lit != view.lit) SendMessageW(record.window, WM_COMMAND, CMD_VIEW_LIT, 0);
    pump_messages();
}

// What painting each part of the window costs on its own, without a move:
// the composite panel, the trackbar, the label, the actual-pixels window.
void time_repaints(main_window& record, int size) {
    const struct {
        const char* what;
        HWND window;
    } parts[] = {{"  repaint: composite panel", record.composite_panel.own},
                 {"  repaint: trackbar", record.slider},
                 {"  repaint: label", record.percent_label},
                 {"  repaint: actual pixels", record.actual.window}};
    // What the end of a timed move costs with nothing left to paint: the
    // redraw that closes each move, and a turn of the message loop.
    std::vector<double> redraws;
    std::vector<double> loop_turns;
    for (int move = 0; move < moves; ++move) {
        const LONGLONG start = counter_now();
        RedrawWindow(record.window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (record.actual.window != nullptr) UpdateWindow(record.actual.window);
        redraws.push_back(milliseconds_between(start, counter_now()));
        const LONGLONG turn = counter_now();
        pump_messages();
        loop_turns.push_back(milliseconds_between(turn, counter_now()));
    }
    print_line("  repaint: nothing (the closing redraw)", size, summarise(redraws));
    print_line("  repaint: nothing (the message loop)", size, summarise(loop_turns));
    for (const auto& part : parts) {
        if (part.window == nullptr) continue;
        std::vector<double> times;
        for (int move = 0; move < moves; ++move) {
            const LONGLONG start = counter_now();
            InvalidateRect(part.window, nullptr, TRUE);
            UpdateWindow(part.window);
            times.push_back(milliseconds_between(start, counter_now()));
        }
        print_line(part.what, size, summarise(times));
    }
}

bool parse_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--sizes") == 0 && has_value) {
            sizes.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at < list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                sizes.push_back(std::atoi(list.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--moves") == 0 && has_value) {
            moves = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
            rounds = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    for (int size : sizes)
        if (size < 16 || size > 16384) return false;
    return moves > 0 && rounds > 0 && !sizes.empty();
}

TEST(WindowSliderMeasurement, MovesInTheWindowBesideTheCoreAlone) {
    std::printf("threads: %d\n", usable_core_count());
    for (int size : sizes) {
        shown_main_window shown;
        main_window& record = shown.record;
        put_into_panel(record.background_panel, make_noise(size, size, 3, 1));
        put_into_panel(record.foreground_panel, make_noise(size, size, 3, 2));
        ASSERT_TRUE(record.composite_panel.bitmap) << "no composite at " << size;
        pump_messages();
        for (int round = 0; round < rounds; ++round) {
            std::printf("round %d\n", round + 1);
            // The core alone and the four views take turns in blocks of
            // moves, so that a change of the machine's pace within the round
            // reaches them all alike.
            constexpr int blocks = 4;
            const int block_moves = std::max(1, moves / blocks);
            compositor core = core_alone_over(record);
            std::vector<double> core_times;
            move_times view_times[std::size(views)];
            for (int block = 0; block < blocks; ++block) {
                time_core_alone(core, block_moves, core_times);
                for (size_t v = 0; v < std::size(views); ++v) {
                    show_view(record, views[v]);
                    time_window_moves(record, block_moves, view_times[v]);
                }
            }
            print_line("core alone (this process)", size, summarise(core_times));
            for (size_t v = 0; v < std::size(views); ++v) {
                const std::string what = std::string("window move, ") +
                                         (views[v].lit ? "lit" : "raw") +
                                         (views[v].actual ? ", actual pixels open" : "");
                print_line(what.c_str(), size, summarise(view_times[v].whole));
                print_line("  of which the key's handling", size,
                           summarise(view_times[v].handling));
                print_line("  of which the painting", size, summarise(view_times[v].painting));
            }
            show_view(record, views[std::size(views) - 1]);
            time_repaints(record, size);
            time_shading(record, size);
            if (record.actual.window != nullptr) DestroyWindow(record.actual.window);
            if (record.view.lit) SendMessageW(record.window, WM_COMMAND, CMD_VIEW_LIT, 0);
            pump_messages();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!parse_arguments(argc, argv)) {
        std::fprintf(stderr,
                     "usage: window_slider_measurement [--sizes 4096,8192] [--moves N] "
                     "[--rounds N]\n");
        return 2;
    }
    const gdiplus_session gdiplus;
    start_user_interface(test_instance());
    return RUN_ALL_TESTS();
}
