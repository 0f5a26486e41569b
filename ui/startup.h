#pragma once

// The program's start-up of what every window needs besides GDI+.

#include "ui/win32.h"

namespace quillfen {

// Brings up what every window of the program needs, in the order the program
// starts: the common controls, then the main window and panel classes of
// `instance`. GDI+ is started before it by a gdiplus_session.
void start_user_interface(HINSTANCE instance);

}  // namespace quillfen
