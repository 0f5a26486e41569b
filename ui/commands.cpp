#include "ui/commands.h"

#include <string>

#include "io/image_saving.h"
#include "res/resource_ids.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/wait_cursor.h"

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

void prepare_common(file_dialog& dialog, HWND owner) {
    dialog.fields = OPENFILENAMEW{};
    dialog.path[0] = L'\0';
    dialog.fields.lStructSize = sizeof dialog.fields;
    dialog.fields.hwndOwner = owner;
    dialog.fields.lpstrFile = dialog.path;
    dialog.fields.nMaxFile = MAX_PATH;
}

// Paints the whole window at once, before long work starts, so that a dialog
// just closed does not stay drawn over it until the work ends. Wine keeps a
// top-level window's pixels and shows them again where a dialog was only when
// the message loop runs, without marking anything for painting; a full
// repaint puts them on the screen now. On Windows the uncovered part alone
// would be painted.
void repaint_after_dialog(HWND main_window_handle) {
    RedrawWindow(main_window_handle, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void open_into(image_window& panel, HWND main_window_handle) {
    const std::optional<std::wstring> path = choose_open_path(main_window_handle);
    if (!path) return;
    repaint_after_dialog(main_window_handle);
    load_into_panel(panel, *path, panel.own);
}

void save_composite(HWND main_window_handle) {
    const std::optional<save_choice> choice = choose_save_path(main_window_handle);
    if (!choice) return;
    const main_window* record = main_window_of(main_window_handle);
    if (record == nullptr) return;
    repaint_after_dialog(main_window_handle);
    const wait_cursor busy;
    const operation_result saved =
        save_image(composite_of(record->composer).composite, choice->path, choice->format);
    if (!saved) report_file_failure(main_window_handle, L"save", choice->path, saved.reason);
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
    dialog.fields.nFilterIndex = 4;  // Targa
    dialog.fields.lpstrTitle = L"Save Image";
    dialog.fields.Flags = OFN_OVERWRITEPROMPT | OFN_SHOWHELP;
}

std::optional<std::wstring> choose_open_path(HWND owner) {
    file_dialog dialog;
    prepare_open_dialog(dialog, owner);
    if (!GetOpenFileNameW(&dialog.fields)) return std::nullopt;
    return std::wstring(dialog.path);
}

std::optional<save_choice> choose_save_path(HWND owner) {
    file_dialog dialog;
    prepare_save_dialog(dialog, owner);
    if (!GetSaveFileNameW(&dialog.fields)) return std::nullopt;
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

void on_command(HWND main_window_handle, int id) {
    switch (id) {
        case IDOK:
        case IDCANCEL:
        case CMD_EXIT:
            DestroyWindow(main_window_handle);
            break;
        case CMD_ABOUT: {
            const auto instance =
                reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(main_window_handle, GWLP_HINSTANCE));
            DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), main_window_handle,
                            about_procedure, 0);
            break;
        }
        case CMD_OPEN_BACKGROUND:
            open_into(background_panel, main_window_handle);
            break;
        case CMD_OPEN_FOREGROUND:
            open_into(foreground_panel, main_window_handle);
            break;
        case CMD_SAVE_MERGED:
            save_composite(main_window_handle);
            break;
        default:
            break;
    }
}
