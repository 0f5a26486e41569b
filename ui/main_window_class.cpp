#include "ui/main_window_class.h"

#include "res/resource_ids.h"
#include "ui/blend_menu.h"
#include "ui/commands.h"
#include "ui/image_panel.h"

namespace quillfen {

namespace {

main_window* record_of(HWND window) {
    return reinterpret_cast<main_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The trackbar's own procedure, to which slider_proc passes every message:
// its class's.
LRESULT pass_to_trackbar(HWND slider, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto trackbar_proc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(slider, GCLP_WNDPROC));
    return CallWindowProcW(trackbar_proc, slider, message, wparam, lparam);
}

// The input by which the trackbar moves its thumb and notifies the main window.
bool moves_the_thumb(UINT message) {
    return message == WM_KEYDOWN || message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN ||
           message == WM_LBUTTONUP || message == WM_TIMER;
}

// The slider's procedure: around the trackbar's handling of its input, the
// main window's notifications start the composite on the side thread, and it
// is shown once the trackbar has moved its thumb (the trackbar invalidates
// the thumb only after notifying).
LRESULT CALLBACK slider_proc(HWND slider, UINT message, WPARAM wparam, LPARAM lparam) {
    main_window* record = record_of(GetParent(slider));
    if (record == nullptr || record->slider != slider || record->slider_taking_input ||
        !moves_the_thumb(message))
        return pass_to_trackbar(slider, message, wparam, lparam);
    record->slider_taking_input = true;
    const LRESULT result = pass_to_trackbar(slider, message, wparam, lparam);
    record->slider_taking_input = false;
    // What the input changed is painted now, whether or not a composite is
    // still being made (one may have been shown already, by a message the
    // trackbar sent on the way).
    UpdateWindow(slider);
    UpdateWindow(record->percent_label);
    finish_slider_move(*record);
    return result;
}

// What the trackbar and the label ask of their parent while they paint.
bool asked_while_the_trackbar_paints(UINT message, LPARAM lparam) {
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) return true;
    return message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lparam)->code == NM_CUSTOMDRAW;
}

void take_slider_input(HWND slider) {
    SetWindowLongPtrW(slider, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(slider_proc));
}

}  // namespace

bool register_main_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    if (GetClassInfoExW(instance, MAIN_WINDOW_CLASS, &window_class)) return true;
    window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The class owns its brush: the system deletes it with the class.
    window_class.hbrBackground = CreateSolidBrush(PANEL_BACKGROUND);
    window_class.lpszMenuName = MAKEINTRESOURCEW(IDC_QUILLFEN);
    window_class.lpszClassName = MAIN_WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0) {
        DeleteObject(window_class.hbrBackground);
        return false;
    }
    return true;
}

HWND create_main_window(HINSTANCE instance, main_window& record, const wchar_t* title) {
    record.instance = instance;
    return CreateWindowExW(0, MAIN_WINDOW_CLASS, title, MAIN_WINDOW_STYLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT, nullptr, nullptr,
                           instance, &record);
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
    // A slider move's composite may be in the making while the trackbar
    // paints (it asks this window for its colours then): anything else is
    // handled once the move is shown.
    if (!asked_while_the_trackbar_paints(message, lparam)) finish_slider_move(*record);
    switch (message) {
        case WM_CREATE:
            create_main_window_children(*record);
            take_slider_input(record->slider);
            show_blend_choices_in_menu(*record);
            return 1;
        case WM_DESTROY:
            PostQuitMessage(0);
            break;
        case WM_NCDESTROY:
            // The last message: the record no longer has a window.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            record->window = nullptr;
            break;
        case WM_COMMAND:
            on_command(*record, LOWORD(wparam));
            break;
        case WM_HSCROLL:
            follow_slider(*record);
            break;
        case WM_IMAGE_LOADED:
            maps_changed(*record);
            // A foreground that cannot be turned to the background's green
            // convention sets its convention to the background's.
            show_blend_choices_in_menu(*record);
            break;
        case WM_PANEL_POINTER:
            move_light(*record, reinterpret_cast<HWND>(wparam),
                       POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            return 0;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            if (header->code == TTN_GETDISPINFOW && header->hwndFrom == record->tooltip) {
                auto* request = reinterpret_cast<NMTTDISPINFOW*>(lparam);
                const HWND panel = reinterpret_cast<HWND>(request->hdr.idFrom);
                for (const image_window* shown :
                     {&record->background_panel, &record->foreground_panel,
                      &record->composite_panel}) {
                    if (shown->own == panel)
                        record->tooltip_text = panel_tooltip_text(*record, *shown);
                }
                request->lpszText = record->tooltip_text.data();
                return 0;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
            SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(record->caption_brush.get());
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quillfen
