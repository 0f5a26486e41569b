#pragma once

#include <string>

#include "ui/win32.h"

// The main window's record: created zero-filled by the entry, passed to the
// window as its creation parameter.
struct main_window {
    HWND window = nullptr;
    HWND slider = nullptr;         // sets the blend level, 0..256
    HWND percent_label = nullptr;  // shows the level in percent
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

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Creates the captions, the slider, the label and the three panels, then
// centres the window on the desktop.
void create_main_window_children(main_window& record);

// The label text for a slider position: position x 100 / 256 rounded down, and "%".
std::wstring percent_text(int position);

// Sets the label from the slider's position.
void update_percent_label(const main_window& record);

// Composes the two loaded maps at the slider's position into the composite
// panel and enables "Save Merged...". Does nothing while either map is missing.
// What does not depend on the slider is prepared once per pair of maps and
// kept; a notification at the position already shown changes nothing. When
// memory runs out, says so and keeps the previous composite.
void rebuild_composite(const main_window& record);

// Frees what the rebuilds keep for the current maps (when the window goes).
void forget_prepared_maps();

// Marks what the rebuilds keep as belonging to maps no longer loaded (when a
// map changes): the next rebuild prepares the new maps, writing over the kept
// blocks where their sizes fit.
void set_prepared_maps_aside();
