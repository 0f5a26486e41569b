#pragma once

// The main window's class: its registration, the creation of a window, and
// the window procedure that turns messages into calls on the record.

#include "ui/main_window.h"
#include "ui/win32.h"

namespace quillfen {

inline constexpr wchar_t MAIN_WINDOW_CLASS[] = L"main_window_class";

// Outer size of the main window; the layout inside is fixed.
inline constexpr int MAIN_WINDOW_WIDTH = 1170;
inline constexpr int MAIN_WINDOW_HEIGHT = 456;
inline constexpr DWORD MAIN_WINDOW_STYLE =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Registers main_window_class for `instance` (icon 110, menu 109); when it is
// registered already, does nothing. Returns false when registration failed.
bool register_main_window_class(HINSTANCE instance);

// Creates the (hidden) main window of `instance` with `record` as its record;
// the children are laid out and the window centred while it is created.
HWND create_main_window(HINSTANCE instance, main_window& record, const wchar_t* title);

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quillfen
