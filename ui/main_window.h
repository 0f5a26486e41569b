#pragma once

// The main window's record: its children, the three panels, the compositor,
// the captions' fonts and brush; the layout of its children and the rebuild of
// the composite through the compositor.

#include <array>
#include <string>

#include "core/compositor.h"
#include "io/platform/usable_cores.h"
#include "ui/gdi_object.h"
#include "ui/image_panel.h"
#include "ui/win32.h"

// The main window's record: made empty by its owner (the entry, a test),
// passed to the window as its creation parameter, and the owner of everything
// the window holds. GDI+ must be up for as long as it lives.
struct main_window {
    HINSTANCE instance = nullptr;  // the module of the window's classes and resources
    HWND window = nullptr;         // null once the window is destroyed
    HWND slider = nullptr;         // sets the blend level, 0..256
    HWND percent_label = nullptr;  // shows the level in percent
    // One font per caption, in the order the captions are made, and the brush
    // behind them. They go with the record, after the window and its captions.
    std::array<gdi_object<HFONT>, 4> caption_fonts;
    gdi_object<HBRUSH> caption_brush;
    // The two panels' maps, what is kept for them and the composite that the
    // composite panel shows and "Save Merged..." writes, made on the window's
    // own worker count.
    compositor composer{compositor_use::slider, usable_core_count()};
    // The panels come after the compositor, so they go before it: the composite
    // panel's bitmap draws from the compositor's preview.
    image_window background_panel;
    image_window foreground_panel;
    image_window composite_panel;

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

// Composes the two loaded maps at the slider's position, shows the composite
// in the composite panel and enables "Save Merged...". Does nothing while
// either map is missing. The compositor prepares a pair of maps once and
// does nothing at the position already shown. When the maps cannot be
// composed, says so once for the pair and keeps the previous composite.
void rebuild_composite(main_window& record);

// Gives the compositor the maps the panels hold now (after a load) and
// rebuilds the composite.
void maps_changed(main_window& record);
