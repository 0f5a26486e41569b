#pragma once

// The message boxes that tell the user what failed and why.

#include <string>
#include <string_view>

#include "ui/win32.h"

namespace quillfen {

// Shows a modal warning naming `path`, for an action that failed ("open",
// "save"), with `reason` (plain UTF-8 text from the image files code).
void report_file_failure(HWND owner, std::wstring_view action, std::wstring_view path,
                         const std::string& reason);

// Shows a modal warning with `text`.
void report_failure(HWND owner, const std::wstring& text);

// The text of a file failure message: the action, the file and the reason.
std::wstring file_failure_text(std::wstring_view action, std::wstring_view path,
                               const std::string& reason);

}  // namespace quillfen
