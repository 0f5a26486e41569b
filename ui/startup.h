#pragma once

// The program's start-up and shut-down of what every window needs.

#include "ui/win32.h"

// Brings up what every window of the program needs, in the order the program
// starts: the common controls, GDI+, then the main window and panel classes.
// Returns the GDI+ token for shut_down_user_interface.
ULONG_PTR start_user_interface(HINSTANCE instance);

// Shuts GDI+ down; no bitmap may be drawn or deleted afterwards.
void shut_down_user_interface(ULONG_PTR gdiplus_token);
