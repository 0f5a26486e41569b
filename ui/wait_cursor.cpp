#include "ui/wait_cursor.h"

namespace quillfen {

// System cursors are shared and never destroyed: the holder only chooses which
// one is shown.
scoped_cursor::scoped_cursor(const wchar_t* system_cursor_id)
    : previous_(SetCursor(LoadCursorW(nullptr, system_cursor_id))) {}

scoped_cursor::~scoped_cursor() { SetCursor(previous_); }

}  // namespace quillfen
