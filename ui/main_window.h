#pragma once

// The main window's record: its children, the three panels, the compositor,
// the captions' fonts and brush; the layout of its children and the rebuild of
// the composite through the compositor.

#include <array>
#include <string>
#include <vector>

#include "core/blend_options.h"
#include "core/compositor.h"
#include "core/side_thread.h"
#include "io/platform/usable_cores.h"
#include "ui/actual_pixels_window.h"
#include "ui/gdi_object.h"
#include "ui/image_panel.h"
#include "ui/win32.h"

namespace quillfen {

// Each map's green convention as the window reads and writes it: false for
// OpenGL (green up, Y+), true for DirectX (green down, Y-). As the compose
// tool does, the foreground is turned into the background's convention
// before the blend when the two differ, and the composite into the output's
// after it when the output's differs from the background's.
struct green_choices {
    bool background_directx = false;
    bool foreground_directx = false;
    bool output_directx = false;
};

// What a slider move made on the side thread for the views (see
// show_composite_update).
struct shown_pixels_made {
    image_view panel;                  // the composite panel's pixels; empty when not made
    bool actual_pixels = false;        // the actual-pixels window's canvas was filled
    bool actual_pixels_drawn = false;  // and drawn
};

// The main window's record: made empty by its owner (the entry, a test),
// passed to the window as its creation parameter, and the owner of everything
// the window holds. GDI+ must be up for as long as it lives.
struct main_window {
    HINSTANCE instance = nullptr;       // the module of the window's classes and resources
    HWND window = nullptr;              // null once the window is destroyed
    HWND slider = nullptr;              // sets the blend level, 0..256
    HWND percent_label = nullptr;       // shows the level in percent
    HWND foreground_caption = nullptr;  // names the foreground, and says when it is masked
    HWND tooltip = nullptr;             // names the map under the pointer
    // One font per caption, in the order the captions are made, and the brush
    // behind them. They go with the record, after the window and its captions.
    std::array<gdi_object<HFONT>, 4> caption_fonts;
    gdi_object<HBRUSH> caption_brush;
    // The Blend menu's choices: what the compositor blends with (its mask a
    // view of `mask`), and the maps' green conventions.
    blend_options blend;
    green_choices greens;
    image_data mask;         // the strength mask at full resolution; empty without one
    std::wstring mask_name;  // its file name (no folder)
    // The foreground with its green inverted, which the compositor borrows
    // while the foreground's convention is not the background's; empty
    // otherwise.
    image_data turned_foreground;
    // The two panels' maps, what is kept for them and the composite that the
    // composite panel shows and "Save Merged..." writes, made on the window's
    // own worker count. It borrows the mask and the turned foreground above.
    compositor composer{compositor_use::slider, usable_core_count()};
    // The panels come after the compositor, so they go before it: the composite
    // panel's bitmap draws from the compositor's preview.
    image_window background_panel;
    image_window foreground_panel;
    image_window composite_panel;
    // How the panels and the actual-pixels window show their maps (View menu).
    panel_view view;
    // The actual-pixels window, which the main window owns: it is destroyed
    // with the main window, before this record goes.
    actual_pixels_view actual;
    std::wstring tooltip_text;  // the text the tooltip shows now
    // A slider move's composite being made while the trackbar takes input,
    // what follows it and what it made. The work last, so that it is
    // finished before what it writes and its followers, the compositor and
    // the panels go.
    bool slider_taking_input = false;
    bool slider_move_started = false;  // until finish_slider_move shows it
    composite_update slider_move_made;
    shown_pixels_made slider_move_shown;
    canvas_following slider_move_canvas;  // the actual-pixels window's part of the move
    panel_following slider_move_panel;    // the composite panel's, when lit
    side_work slider_move;

    main_window() = default;
    // Destroys the window if it still exists, so that no window outlives its record.
    ~main_window();
    main_window(const main_window&) = delete;
    main_window& operator=(const main_window&) = delete;
};

// Colour behind the panels and the captions.
inline constexpr COLORREF PANEL_BACKGROUND = RGB(175, 175, 175);

// Control id of the slider.
inline constexpr int SLIDER_ID = 102;

// Creates the captions (each with a font of its own, kept in the record), the
// brush they are drawn on, the slider, the label and the three panels, then
// centres the window on the desktop.
void create_main_window_children(main_window& record);

// The label text for a slider position: position x 100 / 256 rounded down, and "%".
std::wstring percent_text(int position);

// Sets the label from the slider's position.
void update_percent_label(const main_window& record);

// Whether the foreground is turned into the background's green convention
// before the blend, and the composite into the output's after it.
bool foreground_turned(const green_choices& greens);
bool composite_turned(const green_choices& greens);

// Gives the compositor the foreground in the background's green convention:
// the panel's own pixels, or a copy with its green inverted that the record
// keeps. When the copy cannot be made, says so and sets the foreground's
// convention to the background's.
void set_blend_foreground(main_window& record);

// The panels and the actual-pixels window read (and show) their maps' greens
// as the record's conventions say.
void give_views_their_greens(main_window& record);

// `composite` (the compositor's, or one made from it at 8 bits) as "Save
// Merged..." writes it: itself, or `turned` (a copy made here) with its green
// inverted when the output's convention is not the background's. Empty when
// there is no composite or no memory for the copy.
image_view composite_as_saved(image_view composite, const main_window& record, image_data& turned);

// The index of `method` in all_blend_methods.
int blend_method_index(blend_method method);

// What the foreground's caption reads: "Foreground Map", or "Masked
// Detail" while a mask is set.
const wchar_t* foreground_caption(const main_window& record);

// Shows what a set_position or set_blend_options made: the composite in the
// composite panel (drawn at once when it covers what was shown), the
// actual-pixels window, and "Save Merged..." enabled. A failure is said once
// for the pair of maps and keeps the previous composite.
void show_composite_update(main_window& record, const composite_update& update);

// show_composite_update with what was made beside the composite on the side
// thread: the pixels the composite panel's bitmap is to wrap (empty when they
// were not made), and whether the actual-pixels window's canvas was filled.
void show_composite_update(main_window& record, const composite_update& update,
                           const shown_pixels_made& already);

// Composes the two loaded maps at the slider's position, shows the composite
// in the composite panel and enables "Save Merged...". Does nothing while
// either map is missing. The compositor prepares a pair of maps once and
// does nothing at the position already shown. When the maps cannot be
// composed, says so once for the pair and keeps the previous composite.
void rebuild_composite(main_window& record);

// What a slider notification does: the label set to the new position, and
// the composite rebuilt as rebuild_composite does. While the trackbar handles
// its input (`slider_taking_input`), the composite is made on the side
// thread and shown by finish_slider_move, once the trackbar has moved its
// thumb; otherwise at once. A move still being made is shown first.
void follow_slider(main_window& record);

// Paints the trackbar and the label, waits for the composite that
// follow_slider started, and shows it; nothing when none is being made.
void finish_slider_move(main_window& record);

// The composite at the slider's position with 8 bits a sample, for a save in
// a format of 8-bit samples while the composite held has 16: made from what
// the compositor keeps for the maps (the blend written at 8 bits, not the
// 16-bit composite narrowed), taken, and the composite held made again, shown
// as before. Empty, with `failure` saying why, when it cannot be made.
image_data composite_at_eight_bits(main_window& record, operation_result& failure);

// Gives the compositor the maps the panels hold now (after a load) and
// rebuilds the composite.
void maps_changed(main_window& record);

// Shows the three panels' previews (and the actual-pixels window) as the
// record's view says: raw, or lit by its light.
void show_panels(main_window& record);

// View > Lit Preview: checks or unchecks the item and shows the panels lit or raw.
void set_lit_preview(main_window& record, bool lit);

// The left button dragged to client point `at` of `panel`: while the preview
// is lit, the light follows the pointer around the panel's centre and every
// panel is shaded anew.
void move_light(main_window& record, HWND panel, POINT at);

// View > Actual Pixels...: opens the actual-pixels window over the main
// window, showing the composite as the view says.
void open_actual_pixels_view(main_window& record);

// What the tooltip of `panel` says: the map's file name, width x height,
// channels and depth; for the composite, its size and the blend's level.
std::wstring panel_tooltip_text(const main_window& record, const image_window& panel);

// The files named after the program on a command line, in order.
std::vector<std::wstring> command_line_files(const wchar_t* command_line);

// Opens files given on the command line as dropped files open, whatever their
// extension: the first into the background panel, the second into the
// foreground; the rest are ignored. A file that fails is reported as a failed
// open and leaves its panel empty.
void open_command_line_files(main_window& record, const std::vector<std::wstring>& paths);

// Translates the program's keyboard shortcuts in a message for any of its
// windows into commands of the main window. True when `message` was one.
bool translate_shortcut(const main_window& record, HACCEL shortcuts, MSG& message);

}  // namespace quillfen
