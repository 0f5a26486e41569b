#pragma once

// The main window: its record, class, layout of captions, slider and panels,
// and the rebuild of the composite through the compositor.

#include <string>

#include "core/compositor.h"
#include "core/usable_cores.h"
#include "ui/win32.h"

// The main window's record: created empty by the entry, passed to the window
// as its creation parameter.
struct main_window {
    HWND window = nullptr;
    HWND slider = nullptr;         // sets the blend level, 0..256
    HWND percent_label = nullptr;  // shows the level in percent
    // The two panels' maps, what is kept for them and the composite that the
    // composite panel shows and "Save Merged..." writes, made on the window's
    // own worker count.
    compositor composer{compositor_use::slider, usable_core_count()};
};

inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"main_window_class";

// Outer size of the main window; the layout inside is fixed.
inline constexpr int MAIN_WINDOW_WIDTH = 1170;
inline constexpr int MAIN_WINDOW_HEIGHT = 456;
inline constexpr DWORD MAIN_WINDOW_STYLE =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Colour behind the panels and the captions.
inline constexpr COLORREF PANEL_BACKGROUND = RGB(175, 175, 175);

// Control id of the slider.
inline constexpr int SLIDER_ID = 102;

// Registers main_window_class once per process (icon 110, menu 109) and keeps
// `instance` for creating the children. Returns false when registration failed.
bool register_main_window_class(HINSTANCE instance);

// Creates the (hidden) main window with `record` as its record; the children are
// laid out and the window centred while it is created.
HWND create_main_window(HINSTANCE instance, main_window& record, const wchar_t* title);

// The record of a main window made by create_main_window; null for other windows.
main_window* main_window_of(HWND window);

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Creates the captions, the slider, the label and the three panels, then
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
