/*
 * Words failure messages and shows them in a modal warning box. A file failure is first made into
 * text, then goes through the same box as any other.
 */
#include "ui/failure_report.h"

#include <cwctype>

#include "io/files/path_conversion.h"
#include "res/resource_ids.h"
#include "ui/wait_cursor.h"

namespace quillfen {

std::wstring file_failure_text(std::wstring_view action, std::wstring_view path,
                               const std::string& reason) {
    // An empty reason is replaced first, because the next line capitalises the first character:
    // "disk full" becomes "Disk full".
    std::wstring because = to_wide(reason.empty() ? "the reason is unknown" : reason);
    because[0] = static_cast<wchar_t>(std::towupper(because[0]));
    std::wstring text = L"Could not ";
    text.append(action);
    text += L" \"";
    text.append(path);
    text += L"\".\n\n";
    text += because;
    // A reason that already ends in a full stop does not get a second one.
    if (text.back() != L'.') text += L'.';
    return text;
}

void report_failure(HWND owner, const std::wstring& text) {
    wchar_t caption[100] = {};
    // Zero means no title was loaded, so the box falls back to a fixed caption.
    if (LoadStringW(GetModuleHandleW(nullptr), IDS_APP_TITLE, caption, 100) == 0) {
        lstrcpynW(caption, L"Quillfen", 100);
    }
    // The box waits for the user, whatever busy work it interrupts.
    const arrow_cursor waiting_for_the_user;
    MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONWARNING);
}

void report_file_failure(HWND owner, std::wstring_view action, std::wstring_view path,
                         const std::string& reason) {
    report_failure(owner, file_failure_text(action, path, reason));
}

}  // namespace quillfen
