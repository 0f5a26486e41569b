/*
 * Loads the common controls and registers the window classes, which must precede creating any
 * window that uses them.
 */
#include "ui/startup.h"

#include "ui/actual_pixels_window.h"
#include "ui/image_panel.h"
#include "ui/main_window_class.h"

namespace quillfen {

void start_user_interface(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    // The bar classes hold the main window's trackbar and tooltip.
    controls.dwICC = ICC_USEREX_CLASSES | ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);

    register_main_window_class(instance);
    register_image_window_class(instance);
    register_actual_pixels_class(instance);
}

}  // namespace quillfen
