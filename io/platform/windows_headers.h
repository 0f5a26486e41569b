#pragma once

// windows.h as the files outside the window include it, in one place: the
// lean set of its headers, without its min and max macros. The window's own
// sources include the full set through ui/win32.h.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
