/*
 * Runs the common open and save dialogs and a modal About box. Each chooser fills a fresh
 * file_dialog on its stack, lets the system dialog write the path into that record's buffer, and
 * returns a copy of it, or nothing. The save side also turns the selected filter's index into a
 * format, so the filter list, the index switch and the preselected index must agree.
 */
#include "ui/dialogs.h"

#include "res/resource_ids.h"

namespace quillfen {

namespace {

// Pairs of display text and pattern, each ended by a NUL, the list by a second NUL.
constexpr wchar_t open_filters[] =
    L"All Image Files\0*.bmp;*.png;*.jpg;*.jpeg;*.tga;*.psd;*.dds\0"
    L"Windows Bitmap\0*.bmp\0"
    L"Portable Network Graphics\0*.png\0"
    L"JPEG File Interchange Format\0*.jpg;*.jpeg\0"
    L"Targa File\0*.tga\0"
    L"Photoshop\0*.psd\0"
    L"All Files\0*.*\0";

// In the order of save_format_for_filter.
constexpr wchar_t save_filters[] =
    L"Windows Bitmap\0*.bmp\0"
    L"Portable Network Graphics\0*.png\0"
    L"JPEG File Interchange Format\0*.jpg;*.jpeg\0"
    L"Targa File\0*.tga\0"
    L"DDS BC5 File\0*.dds\0";

// Clearing the fields leaves whatever is not set here or by the caller at zero. The dialog reads
// the buffer for its initial name, so the leading NUL makes the name box start blank.
void prepare_common(file_dialog& dialog, HWND owner) {
    dialog.fields = OPENFILENAMEW{};
    dialog.path[0] = L'\0';
    dialog.fields.lStructSize = sizeof dialog.fields;
    dialog.fields.hwndOwner = owner;
    dialog.fields.lpstrFile = dialog.path;
    dialog.fields.nMaxFile = MAX_PATH;
}

}  // namespace

std::optional<save_format> save_format_for_filter(DWORD filter_index) {
    switch (filter_index) {
        case 1:
            return save_format::bmp;
        case 2:
            return save_format::png;
        case 3:
            return save_format::jpeg;
        case 4:
            return save_format::targa;
        case 5:
            return save_format::dds;
        default:
            return std::nullopt;
    }
}

void prepare_open_dialog(file_dialog& dialog, HWND owner) {
    prepare_common(dialog, owner);
    dialog.fields.lpstrFilter = open_filters;
    dialog.fields.lpstrTitle = L"Open Image";
    dialog.fields.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
}

void prepare_save_dialog(file_dialog& dialog, HWND owner) {
    prepare_common(dialog, owner);
    dialog.fields.lpstrFilter = save_filters;
    // Left unchanged, index 4 comes back as save_format::targa.
    dialog.fields.nFilterIndex = 4;  // Targa
    dialog.fields.lpstrTitle = L"Save Image";
    dialog.fields.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
}

std::optional<std::wstring> choose_open_path(HWND owner) {
    file_dialog dialog;
    prepare_open_dialog(dialog, owner);
    // Zero means cancelled or failed alike, so both return nothing.
    if (!GetOpenFileNameW(&dialog.fields)) return std::nullopt;
    return std::wstring(dialog.path);
}

std::optional<save_choice> choose_save_path(HWND owner) {
    file_dialog dialog;
    prepare_save_dialog(dialog, owner);
    if (!GetSaveFileNameW(&dialog.fields)) return std::nullopt;
    // The dialog has written the final filter back here, and it alone decides the format: "a.png"
    // typed under filter 4 is returned as Targa.
    const std::optional<save_format> format = save_format_for_filter(dialog.fields.nFilterIndex);
    if (!format) return std::nullopt;
    return save_choice{std::wstring(dialog.path), *format};
}

INT_PTR CALLBACK about_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            // Escape and the close box arrive as IDCANCEL, so they end the dialog too.
            if (id == IDOK || id == IDCANCEL) {
                EndDialog(dialog, id);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

void show_about_box(HINSTANCE instance, HWND owner) {
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, about_procedure, 0);
}

}  // namespace quillfen
