// Brings up what the program's entry brings up (common controls, GDI+, the two
// window classes) once for the whole test process.
#include <gtest/gtest.h>

#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_USEREX_CLASSES;
    InitCommonControlsEx(&controls);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    register_main_window_class(test_instance());
    register_image_window_class(test_instance());
    const int result = RUN_ALL_TESTS();
    Gdiplus::GdiplusShutdown(token);
    return result;
}
