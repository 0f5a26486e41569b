#pragma once

// The Blend menu and the mask: the method, tileable maps, the detail's
// repeat and the maps' green conventions the main window composes with, and
// the strength mask opened from the File menu.

#include <string>
#include <string_view>

#include "core/image_data.h"
#include "ui/main_window.h"

namespace quillfen {

// Marks the menu's choices as the record holds them: a bullet before the
// checked item of each radio group, a check before "Tileable Maps" when set,
// "Clear Mask" enabled only with a mask.
void show_blend_choices_in_menu(const main_window& record);

// Carries out a Blend menu command (a method, "Tileable Maps", a detail
// repeat, a green convention) or "Clear Mask": the record's choices change,
// the menu shows them and the composite is made again at the slider's
// position, which stays where it is. False for any other command.
bool on_blend_command(main_window& record, int id);

// Loads the image at `path` as the strength mask (any image the open dialog
// takes; its first sample scales the level). On failure reports the file and
// the reason and keeps the mask as it was. Returns true when the mask was
// replaced.
bool open_mask(main_window& record, std::wstring_view path);

}  // namespace quillfen
