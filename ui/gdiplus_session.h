#pragma once

// GDI+ for the life of an owner.

#include "ui/win32.h"

namespace quillfen {

// Starts GDI+ when made and shuts it down when it goes. Declared before
// anything that holds GDI+ objects (the main window's record), so that they
// are all gone before GDI+ shuts down. Neither copies nor moves.
class gdiplus_session {
public:
    gdiplus_session();
    ~gdiplus_session();
    gdiplus_session(const gdiplus_session&) = delete;
    gdiplus_session& operator=(const gdiplus_session&) = delete;

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;  // only a session that started shuts GDI+ down
};

}  // namespace quillfen
