#include "ui/main_window.h"

#include "core/compositor.h"
#include "io/path_conversion.h"
#include "res/resource_ids.h"
#include "ui/commands.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"

namespace {

bool main_class_registered = false;
HINSTANCE main_instance = nullptr;

main_window* record_of(HWND window) {
    return reinterpret_cast<main_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The brush behind static text, made once and kept for the life of the process.
HBRUSH caption_background_brush() {
    static HBRUSH brush = CreateSolidBrush(PANEL_BACKGROUND);
    return brush;
}

HFONT create_caption_font() {
    LOGFONTW font = {};
    font.lfHeight = 16;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = 0;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

HWND create_child(HWND parent, const wchar_t* window_class, const wchar_t* text, int x, int y,
                  int width, int height, int id) {
    return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE, x, y, width, height,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), main_instance,
                           nullptr);
}

HWND create_caption(HWND parent, const wchar_t* text, int x, int y, int width) {
    HWND caption = create_child(parent, L"Static", text, x, y, width, 16, 0);
    SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(create_caption_font()), TRUE);
    return caption;
}

// Each caption owns its font; they go while the captions still exist.
BOOL CALLBACK release_caption_font(HWND child, LPARAM) {
    wchar_t class_name[16] = {};
    GetClassNameW(child, class_name, 16);
    if (lstrcmpiW(class_name, L"Static") != 0) return TRUE;
    auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    if (font != nullptr) {
        SendMessageW(child, WM_SETFONT, 0, FALSE);
        DeleteObject(font);
    }
    return TRUE;
}

void centre_on_desktop(HWND window) {
    RECT desktop = {};
    RECT outer = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &outer);
    const int x = desktop.left + ((desktop.right - desktop.left) - (outer.right - outer.left)) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - (outer.bottom - outer.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE);
}

int slider_position(const main_window& record) {
    return static_cast<int>(SendMessageW(record.slider, TBM_GETPOS, 0, 0));
}

void report_composition_failure(HWND window, const operation_result& result) {
    if (result.code == result_code::out_of_memory) {
        report_failure(window,
                       L"There is not enough memory to compose the maps.\n\n"
                       L"The previous composite is kept.");
        return;
    }
    report_failure(window, L"The maps cannot be composed: " + to_wide(result.reason) +
                               L".\n\nThe previous composite is kept.");
}

void report_no_memory_to_show(HWND window) {
    report_failure(window, L"There is not enough memory to show the composite.");
}

}  // namespace

main_window* main_window_of(HWND window) {
    wchar_t name[32] = {};
    if (GetClassNameW(window, name, 32) == 0 || lstrcmpW(name, MAIN_WINDOW_CLASS) != 0)
        return nullptr;
    return record_of(window);
}

bool register_main_window_class(HINSTANCE instance) {
    if (main_class_registered) return true;
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = CreateSolidBrush(PANEL_BACKGROUND);
    window_class.lpszMenuName = MAKEINTRESOURCEW(IDC_QUILLFEN);
    window_class.lpszClassName = MAIN_WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0) {
        DeleteObject(window_class.hbrBackground);
        return false;
    }
    main_class_registered = true;
    main_instance = instance;
    return true;
}

HWND create_main_window(HINSTANCE instance, main_window& record, const wchar_t* title) {
    return CreateWindowExW(0, MAIN_WINDOW_CLASS, title, MAIN_WINDOW_STYLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT, nullptr, nullptr,
                           instance, &record);
}

void create_main_window_children(main_window& record) {
    HWND parent = record.window;
    create_caption(parent, L"Background Map", 3, 3, 120);
    create_caption(parent, L"Foreground Map", 390, 3, 120);
    record.slider =
        create_child(parent, TRACKBAR_CLASSW, L"foreground level", 490, 3, 240, 16, SLIDER_ID);
    SendMessageW(record.slider, TBM_SETRANGE, TRUE, MAKELONG(0, 256));
    SendMessageW(record.slider, TBM_SETPOS, TRUE, 256);
    record.percent_label = create_caption(parent, L"100%", 732, 1, 40);
    create_caption(parent, L"Composited Map", 777, 3, 120);

    DragAcceptFiles(create_image_window(background_panel, parent, 3, 20, 101), TRUE);
    DragAcceptFiles(create_image_window(foreground_panel, parent, 390, 20, 102), TRUE);
    create_image_window(composite_panel, parent, 777, 20, 103);

    centre_on_desktop(parent);
}

std::wstring percent_text(int position) {
    wchar_t text[16] = {};
    const long percent = static_cast<long>(position * 0.390625);
    wsprintfW(text, L"%ld%%", percent);
    return text;
}

void update_percent_label(const main_window& record) {
    SetWindowTextW(record.percent_label, percent_text(slider_position(record)).c_str());
}

void rebuild_composite(main_window& record) {
    if (!background_panel.bitmap || !foreground_panel.bitmap) return;
    const composite_update update = set_position(record.composer, slider_position(record));
    if (!update.result) {
        // A drag over maps that cannot be composed fails at every
        // notification; it is said once.
        if (update.new_failure) report_composition_failure(record.window, update.result);
        return;
    }
    // The same maps at the position shown (a drag's last notifications).
    if (!update.changed && composite_panel.bitmap) return;
    // The preview's pixels were written over in place, or moved to a block of
    // a new size: either way the bitmap is made again over them, before
    // anything is drawn.
    if (!wrap_preview(composite_panel, composite_of(record.composer).preview))
        report_no_memory_to_show(record.window);
    InvalidateRect(composite_panel.own, nullptr, TRUE);
    EnableMenuItem(GetMenu(record.window), CMD_SAVE_MERGED, MF_BYCOMMAND | MF_ENABLED);
}

void maps_changed(main_window& record) {
    set_background(record.composer, background_panel.source);
    set_foreground(record.composer, foreground_panel.source);
    rebuild_composite(record);
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* record = static_cast<main_window*>(creation->lpCreateParams);
        if (record != nullptr) {
            record->window = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    main_window* record = record_of(window);
    if (record == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_CREATE:
            create_main_window_children(*record);
            return 1;
        case WM_DESTROY:
            EnumChildWindows(window, release_caption_font, 0);
            // The composite panel's bitmap draws from the compositor's preview,
            // which goes with the record; the bitmap goes first, while GDI+ is up.
            composite_panel.bitmap.reset();
            PostQuitMessage(0);
            break;
        case WM_COMMAND:
            on_command(window, LOWORD(wparam));
            break;
        case WM_HSCROLL:
            update_percent_label(*record);
            rebuild_composite(*record);
            break;
        case WM_IMAGE_LOADED:
            maps_changed(*record);
            break;
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
            SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(caption_background_brush());
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
