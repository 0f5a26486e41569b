#pragma once

// The main window's dialogs: the open and save dialogs and the About box.

#include <optional>
#include <string>

#include "io/save_format.h"
#include "ui/win32.h"

namespace quillfen {

// An open or save dialog's parameters and the buffer it writes the chosen path
// into. `fields.lpstrFile` points into `path`, so the record stays where it was
// filled: copying is deleted.
struct file_dialog {
    OPENFILENAMEW fields{};
    wchar_t path[MAX_PATH]{};

    file_dialog() = default;
    file_dialog(const file_dialog&) = delete;
    file_dialog& operator=(const file_dialog&) = delete;
};

// The chosen file and the format of the filter left selected.
struct save_choice {
    std::wstring path;
    save_format format = save_format::targa;
};

// The save format of the save dialog's filter `filter_index` (1-based: 1 BMP,
// 2 PNG, 3 JPEG, 4 Targa), if it is one of them.
std::optional<save_format> save_format_for_filter(DWORD filter_index);

// Fills the open dialog's parameters: image filters, empty name, existing files only.
void prepare_open_dialog(file_dialog& dialog, HWND owner);

// Fills the save dialog's parameters: the four save formats, Targa selected,
// empty name, a prompt before replacing a file.
void prepare_save_dialog(file_dialog& dialog, HWND owner);

// Runs the open dialog; nothing when cancelled.
std::optional<std::wstring> choose_open_path(HWND owner);

// Runs the save dialog; nothing when cancelled.
std::optional<save_choice> choose_save_path(HWND owner);

// The About box's dialog procedure.
INT_PTR CALLBACK about_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the About box (dialog resource 103 of `instance`) over `owner` until it is closed.
void show_about_box(HINSTANCE instance, HWND owner);

}  // namespace quillfen
