#pragma once

// The Blend menu and the mask: the method, tileable maps, the detail's
// repeat and the maps' green conventions the main window composes with, the
// strength mask opened from the File menu, and the composite as it is saved.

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

// The composite as "Save Merged..." writes it: the compositor's, or `turned`
// (a copy made here) with its green inverted when the output's convention is
// not the background's. Empty when there is no composite or no memory for
// the copy.
image_view composite_as_saved(const main_window& record, image_data& turned);

}  // namespace quillfen
