#include "ui/startup.h"

#include "ui/image_panel.h"
#include "ui/main_window.h"

ULONG_PTR start_user_interface(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_USEREX_CLASSES;
    InitCommonControlsEx(&controls);

    ULONG_PTR gdiplus_token = 0;
    Gdiplus::GdiplusStartupInput gdiplus_input;
    Gdiplus::GdiplusStartup(&gdiplus_token, &gdiplus_input, nullptr);

    register_main_window_class(instance);
    register_image_window_class(instance);
    return gdiplus_token;
}

void shut_down_user_interface(ULONG_PTR gdiplus_token) { Gdiplus::GdiplusShutdown(gdiplus_token); }
