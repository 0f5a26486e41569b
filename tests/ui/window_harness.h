#pragma once

// What the window tests need around the program's own windows: the main
// window shown, input as a user gives it, dialogs driven, pixels read back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/image_data.h"
#include "tests/support/temp_folder.h"
#include "ui/main_window.h"
#include "ui/win32.h"

namespace quillfen {

// The main window as the program creates it, shown, for one test, with its
// record: everything the window held goes with it. Destroying it also removes
// the quit message the window's destruction posts, so the next modal loop of
// the test process is not ended by it.
struct shown_main_window {
    main_window record;

    shown_main_window();
    ~shown_main_window();
    shown_main_window(const shown_main_window&) = delete;
    shown_main_window& operator=(const shown_main_window&) = delete;

    HWND window() const { return record.window; }
};

// The module the tests run in, which carries the program's resources.
HINSTANCE test_instance();

// Handles the messages waiting for this thread (painting included).
void pump_messages();

// Real mouse input at a screen point (MOUSEEVENTF_MOVE, _LEFTDOWN, _LEFTUP),
// then the messages it caused are handled.
void send_mouse(DWORD flags, POINT screen);

// Drags the slider's thumb with the mouse as a user would (real input):
// presses on the thumb, moves `steps` times by `step_pixels` across, releases.
void drag_slider_thumb(const shown_main_window& shown, int steps, int step_pixels);

// Drops files on `target` as the shell would: a real HDROP sent as WM_DROPFILES.
void send_drop(HWND target, const std::vector<std::wstring>& paths);

// Writes `image` as a PNG file at the wide `path`.
void write_png(const std::wstring& path, const image_data& image);

// The enabled/disabled bits of the "Save Merged..." item in `window`'s menu:
// MF_DISABLED (2) when disabled but not greyed, 0 when enabled.
UINT save_merged_state(HWND window);

// Writes a random image from `seed` as PNG data under `name` in `folder`; returns its path.
std::wstring write_map(const temp_folder& folder, const std::wstring& name, int width, int height,
                       int channels, uint32_t seed);

// Text of a window.
std::wstring window_text(HWND window);

// Class name of a window.
std::wstring class_name(HWND window);

// Acts on each modal dialog (class #32770) of this thread that appears while it
// lives, from a timer that fires inside the modal loop. The action gets the
// dialog and should close it; every dialog's caption and text are recorded.
class dialog_driver {
public:
    explicit dialog_driver(std::function<void(HWND)> action);
    ~dialog_driver();
    dialog_driver(const dialog_driver&) = delete;
    dialog_driver& operator=(const dialog_driver&) = delete;

    struct seen_dialog {
        std::wstring caption;
        std::wstring text;  // the text of a message box; empty for file dialogs
    };
    const std::vector<seen_dialog>& seen() const { return seen_; }

private:
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD);
    void check();

    std::function<void(HWND)> action_;
    std::vector<HWND> handled_;
    std::vector<seen_dialog> seen_;
    UINT_PTR timer_ = 0;
};

// Closes a message box (or any dialog) as its OK button would.
void press_ok(HWND dialog);

// Types `name` into a file dialog's name box and presses its OK button.
void type_file_name_and_accept(HWND dialog, const std::wstring& name);

// Selects filter `index` (1-based) of a file dialog, as the user choosing it would.
void choose_filter(HWND dialog, int index);

// Presses a file dialog's Cancel button.
void press_cancel(HWND dialog);

// A 32-bit top-down DIB section selected into a memory DC, pre-filled with one
// colour, to paint into and read back byte by byte (B, G, R, unused).
struct dib_canvas {
    dib_canvas(int width, int height, COLORREF fill);
    ~dib_canvas();
    dib_canvas(const dib_canvas&) = delete;
    dib_canvas& operator=(const dib_canvas&) = delete;

    // B, G, R of pixel (x, y).
    const BYTE* pixel(int x, int y) const { return bits + (y * width + x) * 4; }

    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    BYTE* bits = nullptr;
};

// Copies what the screen shows of `window`'s client area into a canvas.
void copy_from_screen(HWND window, dib_canvas& canvas);

// The family of the font selected into `dc`, as the font file names it (the
// face a substitute such as "MS Shell Dlg" stands for); empty for a font
// without outlines.
std::wstring font_family(HDC dc);

}  // namespace quillfen
