#pragma once

// The main window's menu and accelerator commands.

#include "ui/main_window.h"

namespace quillfen {

// Carries out a menu or accelerator command of the main window whose record is
// `record`. Unknown ids do nothing.
void on_command(main_window& record, int id);

}  // namespace quillfen
