// The program's entry: brings up GDI+, creates the main window and runs the
// message loop until the window is destroyed.
#include "res/resource_ids.h"
#include "ui/gdiplus_session.h"
#include "ui/main_window.h"
#include "ui/main_window_class.h"
#include "ui/startup.h"
#include "ui/win32.h"

using namespace quillfen;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    wchar_t title[100] = {};
    LoadStringW(instance, IDS_APP_TITLE, title, 100);

    // Declared before the record, so that every GDI+ object the window holds
    // goes before GDI+ shuts down.
    const gdiplus_session gdiplus;
    start_user_interface(instance);

    main_window record;
    MSG message = {};
    if (create_main_window(instance, record, title) != nullptr) {
        // The show command is ignored: the window always opens normally.
        ShowWindow(record.window, SW_SHOWNORMAL);
        UpdateWindow(record.window);
        // Files named on the command line ("Open with"), once the window is
        // on the screen to own any message about them.
        open_command_line_files(record, command_line_files(GetCommandLineW()));

        HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_QUILLFEN));
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!translate_shortcut(record, accelerators, message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    return static_cast<int>(message.wParam);
}
