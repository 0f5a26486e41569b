#pragma once

// The actual-pixels window: the full-resolution composite in a resizable
// window of its own, owned by the main window, zoomed with the wheel about the
// pointer, panned by dragging or with its scroll bars, raw or lit.

#include <memory>
#include <string>

#include "core/composite_follower.h"
#include "core/image_data.h"
#include "core/lit_preview.h"
#include "core/side_thread.h"
#include "ui/gdi_object.h"
#include "ui/image_panel.h"
#include "ui/win32.h"

namespace quillfen {

inline constexpr wchar_t ACTUAL_PIXELS_CLASS[] = L"actual_pixels_class";

// Zoom steps: the zoom is 2 to the power of the step, 1/8 to 8 times.
inline constexpr int SMALLEST_ZOOM_STEP = -3;
inline constexpr int LARGEST_ZOOM_STEP = 3;

// Colour of the client area beyond the composite.
inline constexpr COLORREF ACTUAL_PIXELS_BACKGROUND = RGB(96, 96, 96);

// The window's record, kept by the main window's record. The composite it
// shows is borrowed: the main window tells it when that changes.
struct actual_pixels_view {
    HWND window = nullptr;    // null while the window is closed
    image_view composite;     // R, G, B(, A) of 8 or 16 bits, shown at 8; empty while there is none
    panel_view view;          // raw or lit, and the light
    bool green_down = false;  // the composite's green points down (for the lit view)
    bool green_inverted = false;  // the raw view shows the composite's green inverted
    int zoom_step = 0;            // 0 is 100 %
    // The composite's point at the client area's top-left, in composite pixels.
    double origin_x = 0;
    double origin_y = 0;
    // A drag in progress: the pointer's last client position.
    bool dragging = false;
    POINT drag_last{};
    // The composite reduced to the zoom (below 100 % only); made when first
    // painted after a change of the composite or the zoom.
    image_data reduced;
    bool reduced_current = false;
    // The client area's pixels, B, G, R, unused, top-down; its size follows
    // the client area's.
    gdi_object<HBITMAP> canvas;
    uint8_t* canvas_bits = nullptr;
    int canvas_width = 0;
    int canvas_height = 0;

    actual_pixels_view() = default;
    actual_pixels_view(const actual_pixels_view&) = delete;
    actual_pixels_view& operator=(const actual_pixels_view&) = delete;
};

// Registers the window's class for `instance`; does nothing when it is
// registered already. Returns false when registration failed.
bool register_actual_pixels_class(HINSTANCE instance);

// Opens the window over `owner` at 100 % with the composite's top-left pixel
// at the client area's top-left, or brings it to the front when it is open.
HWND open_actual_pixels(actual_pixels_view& record, HINSTANCE instance, HWND owner);

// Tells an open window that the composite or the view changed: it shows
// `composite` as `view` says from its next paint on. Nothing while closed.
void show_in_actual_pixels(actual_pixels_view& record, image_view composite,
                           const panel_view& view);

// show_in_actual_pixels in two halves, for a caller that draws something else
// meanwhile: the first starts filling the canvas on the side thread (a slider
// move over the same composite size) and returns that work, or shows the
// composite as show_in_actual_pixels does and returns no work; the second
// waits for the canvas and draws it at once. Nothing may touch the record in
// between.
side_work start_showing_in_actual_pixels(actual_pixels_view& record, image_view composite,
                                         const panel_view& view);
void finish_showing_in_actual_pixels(actual_pixels_view& record, side_work& filling);

// show_in_actual_pixels for a slider move from a thread other than the
// window's, while the window is not painted: whether the window is open with
// a canvas of its client's size (asked on the window's thread first); then,
// when it is and `composite` has the size shown, the composite and view taken
// and the canvas filled, with no GDI (true), or nothing changed (false); and,
// back on the window's thread, the filled canvas drawn at once.
bool canvas_fits_client(const actual_pixels_view& record);
bool fill_canvas_in_place(actual_pixels_view& record, image_view composite, const panel_view& view,
                          bool canvas_fits);
void draw_filled_canvas(actual_pixels_view& record);

// A slider move's canvas filled by the window's thread while the rest of the
// composite and its preview are made: follow_in_canvas, on the window's
// thread before the move starts, gives a follower for the move
// (core/composite_follower.h) when the window is open with a canvas of its
// client's size showing an 8-bit composite at 100 % or more (below 100 % the
// canvas is made from the composite's reduction, which needs the whole
// composite), else an empty one; following_canvas says which. The move's
// thread calls end_following once the move is made, and then leaves the
// canvas alone. draw_canvas_when_ready, on the window's thread, waits until
// the composite's pixels the canvas shows are final (or the move has ended),
// fills the canvas from them and draws it at once: true when it did, and the
// record then shows the composite and the view; false when they never were
// (no new composite, or one in another block), for the move's result to be
// shown as before.
struct canvas_following {
    struct plan;
    std::unique_ptr<plan> made;

    canvas_following();
    ~canvas_following();
    canvas_following(const canvas_following&) = delete;
    canvas_following& operator=(const canvas_following&) = delete;
};
composite_follower follow_in_canvas(actual_pixels_view& record, const panel_view& view,
                                    canvas_following& following);
bool following_canvas(const canvas_following& following);
void end_following(canvas_following& following);
bool draw_canvas_when_ready(actual_pixels_view& record, canvas_following& following);

// The zoom of a step: 2 to its power.
double zoom_of_step(int step);

// Zooms one step in (`steps` > 0) or out about client point (x, y), which
// keeps the composite's point under it, within SMALLEST_ZOOM_STEP to
// LARGEST_ZOOM_STEP.
void zoom_about(actual_pixels_view& record, int steps, int x, int y);

// Back to 100 % with the composite's top-left at the client area's top-left.
void reset_actual_pixels(actual_pixels_view& record);

// The window's title: the composite's size and the zoom, "Actual Pixels -
// 4096 x 4096 at 100%".
std::wstring actual_pixels_title(const actual_pixels_view& record);

// Fills the record's canvas for a client area of width x height; false when
// the canvas cannot be had.
bool render_actual_pixels(actual_pixels_view& record, HDC reference, int width, int height);

// Fills the canvas the record has, at its size, from the composite and view
// the record has.
void fill_canvas(actual_pixels_view& record);

LRESULT CALLBACK actual_pixels_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quillfen
