// The program's entry: brings up GDI+, creates the main window and runs the
// message loop until the window is destroyed.
#include "res/resource_ids.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/win32.h"

namespace {

wchar_t title[100];

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    LoadStringW(instance, IDS_APP_TITLE, title, 100);

    const ULONG_PTR gdiplus_token = start_user_interface(instance);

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

    shut_down_user_interface(gdiplus_token);
    return static_cast<int>(message.wParam);
}
