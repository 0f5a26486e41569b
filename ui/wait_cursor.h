#pragma once

// Holders of the cursor shown during busy work: the wait cursor, and the arrow
// over a message box in the middle of it.

#include "ui/win32.h"

namespace quillfen {

// Shows a system cursor for the life of a scope and puts back the one shown
// before, however the scope ends. Work that keeps the window busy holds the
// wait cursor; a message box in the middle of it holds the arrow.
class scoped_cursor {
public:
    explicit scoped_cursor(const wchar_t* system_cursor_id);
    ~scoped_cursor();
    scoped_cursor(const scoped_cursor&) = delete;
    scoped_cursor& operator=(const scoped_cursor&) = delete;

private:
    HCURSOR previous_;
};

// The wait cursor while a map loads, a composite is first made or a file is saved.
class wait_cursor {
public:
    wait_cursor() : cursor_(IDC_WAIT) {}

private:
    scoped_cursor cursor_;
};

// The arrow while the user is asked something during busy work.
class arrow_cursor {
public:
    arrow_cursor() : cursor_(IDC_ARROW) {}

private:
    scoped_cursor cursor_;
};

}  // namespace quillfen
