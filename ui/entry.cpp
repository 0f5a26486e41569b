// The program's entry: brings up GDI+, creates the main window and runs the
// message loop until the window is destroyed.
#include "res/resource_ids.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/win32.h"

namespace {

wchar_t title[100];

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    LoadStringW(instance, IDS_APP_TITLE, title, 100);

    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_USEREX_CLASSES;
    InitCommonControlsEx(&controls);

    ULONG_PTR gdiplus_token = 0;
    Gdiplus::GdiplusStartupInput gdiplus_input;
    Gdiplus::GdiplusStartup(&gdiplus_token, &gdiplus_input, nullptr);

    register_main_window_class(instance);
    register_image_window_class(instance);

    main_window record;
    MSG message = {};
    if (create_main_window(instance, record, title) != nullptr) {
        // The show command is ignored: the window always opens normally.
        ShowWindow(record.window, SW_SHOWNORMAL);
        UpdateWindow(record.window);

        HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_QUILLFEN));
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (TranslateAcceleratorW(message.hwnd, accelerators, &message) == 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    Gdiplus::GdiplusShutdown(gdiplus_token);
    return static_cast<int>(message.wParam);
}
