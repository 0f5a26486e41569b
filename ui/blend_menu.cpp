/*
 * Turns menu commands into changes of the main window's blend options, green directions and mask,
 * and keeps the menu's marks in step with them. A command first alters the record; the compositor
 * is then given the new options, or the composite is rebuilt when a green direction changed, and
 * the panels are refreshed. The menu is always redrawn from the record, so the record alone holds
 * the state. A mask is borrowed by the blend options while the record keeps its image, which fixes
 * the order in which masks are swapped and cleared.
 */
#include "ui/blend_menu.h"

#include <iterator>
#include <utility>

#include "io/image_loading.h"
#include "res/resource_ids.h"
#include "ui/failure_report.h"
#include "ui/wait_cursor.h"

namespace quillfen {

namespace {

// The method commands, in all_blend_methods' order.
constexpr int method_commands[] = {CMD_BLEND_TANGENT_FRAME, CMD_BLEND_REORIENTED,
                                   CMD_BLEND_WHITEOUT, CMD_BLEND_UDN, CMD_BLEND_PARTIAL_DERIVATIVE};
// Checks the count only; the order must be kept by hand, since an index into one array is used
// directly in the other.
static_assert(std::size(method_commands) == std::size(all_blend_methods));

struct repeat_command {
    int id;
    int32_t repeat;  // 0: stretched
};
// The repeat is looked up both ways: command 4 stores a repeat of 4, and a stored 4 finds the same
// item again when the menu is marked.
constexpr repeat_command repeat_commands[] = {{CMD_DETAIL_STRETCHED, 0},
                                              {CMD_DETAIL_REPEAT_1, 1},
                                              {CMD_DETAIL_REPEAT_2, 2},
                                              {CMD_DETAIL_REPEAT_4, 4},
                                              {CMD_DETAIL_REPEAT_8, 8}};

// The item of `id` as one of a radio group: drawn with a bullet when checked.
void make_radio_item(HMENU menu, UINT id) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    // The present type flags are read first so that adding the bullet flag keeps the others; an
    // item that is not in the menu is left alone.
    if (!GetMenuItemInfoW(menu, id, FALSE, &info)) return;
    info.fType |= MFT_RADIOCHECK;
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

// Walks every id from `first` to `last`, so a group's command ids must be consecutive, with no
// other command's id among them.
void check_radio(HMENU menu, UINT first, UINT last, UINT checked) {
    for (UINT id = first; id <= last; ++id) {
        make_radio_item(menu, id);
        CheckMenuItem(menu, id, MF_BYCOMMAND | (id == checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

// Gives the compositor the record's blend options and shows the composite
// they make at the slider's position.
void recompose_with_choices(main_window& record) {
    const composite_update update = set_blend_options(record.composer, record.blend);
    show_blend_choices_in_menu(record);
    // The compositor has the options by now even if a picture is missing; only the showing is
    // skipped.
    if (!record.background_panel.bitmap || !record.foreground_panel.bitmap) return;
    show_composite_update(record, update);
}

void set_mask_caption(const main_window& record) {
    if (record.foreground_caption != nullptr)
        SetWindowTextW(record.foreground_caption, foreground_caption(record));
}

void clear_mask(main_window& record) {
    if (!has_image(record.mask)) return;
    record.blend.mask = {};
    // The compositor lets go of the mask before its pixels go.
    recompose_with_choices(record);
    release_image(record.mask);
    record.mask_name.clear();
    set_mask_caption(record);
    show_blend_choices_in_menu(record);
}

// `foreground_was_turned` must be taken before the greens are changed, because the foreground is
// handed over again only when its turned state differs from that.
void greens_changed(main_window& record, bool foreground_was_turned) {
    if (foreground_turned(record.greens) != foreground_was_turned) set_blend_foreground(record);
    give_views_their_greens(record);
    show_blend_choices_in_menu(record);
    rebuild_composite(record);
    show_panels(record);
}

}  // namespace

void show_blend_choices_in_menu(const main_window& record) {
    HMENU menu = GetMenu(record.window);
    if (menu == nullptr) return;
    check_radio(menu, CMD_BLEND_TANGENT_FRAME, CMD_BLEND_PARTIAL_DERIVATIVE,
                static_cast<UINT>(method_commands[blend_method_index(record.blend.method)]));
    CheckMenuItem(menu, CMD_TILEABLE_MAPS,
                  MF_BYCOMMAND | (record.blend.tile ? MF_CHECKED : MF_UNCHECKED));
    // A stored repeat that matches no entry is shown as stretched.
    UINT repeat = CMD_DETAIL_STRETCHED;
    for (const repeat_command& command : repeat_commands)
        if (command.repeat == record.blend.detail_repeat) repeat = static_cast<UINT>(command.id);
    check_radio(menu, CMD_DETAIL_STRETCHED, CMD_DETAIL_REPEAT_8, repeat);
    const green_choices& greens = record.greens;
    check_radio(menu, CMD_BACKGROUND_OPENGL, CMD_BACKGROUND_DIRECTX,
                greens.background_directx ? CMD_BACKGROUND_DIRECTX : CMD_BACKGROUND_OPENGL);
    check_radio(menu, CMD_FOREGROUND_OPENGL, CMD_FOREGROUND_DIRECTX,
                greens.foreground_directx ? CMD_FOREGROUND_DIRECTX : CMD_FOREGROUND_OPENGL);
    check_radio(menu, CMD_OUTPUT_OPENGL, CMD_OUTPUT_DIRECTX,
                greens.output_directx ? CMD_OUTPUT_DIRECTX : CMD_OUTPUT_OPENGL);
    EnableMenuItem(menu, CMD_CLEAR_MASK,
                   MF_BYCOMMAND | (has_image(record.mask) ? MF_ENABLED : MF_GRAYED));
}

// Returns false for an id that is not one of these commands, leaving the record unchanged.
bool on_blend_command(main_window& record, int id) {
    for (size_t i = 0; i < std::size(method_commands); ++i) {
        if (method_commands[i] != id) continue;
        record.blend.method = all_blend_methods[i];
        recompose_with_choices(record);
        return true;
    }
    for (const repeat_command& command : repeat_commands) {
        if (command.id != id) continue;
        record.blend.detail_repeat = command.repeat;
        recompose_with_choices(record);
        return true;
    }
    // Read before the switch alters the greens, for greens_changed to compare with.
    const bool foreground_was_turned = foreground_turned(record.greens);
    switch (id) {
        case CMD_TILEABLE_MAPS:
            record.blend.tile = !record.blend.tile;
            recompose_with_choices(record);
            return true;
        case CMD_CLEAR_MASK:
            clear_mask(record);
            return true;
        case CMD_BACKGROUND_OPENGL:
        case CMD_BACKGROUND_DIRECTX:
            record.greens.background_directx = id == CMD_BACKGROUND_DIRECTX;
            greens_changed(record, foreground_was_turned);
            return true;
        case CMD_FOREGROUND_OPENGL:
        case CMD_FOREGROUND_DIRECTX:
            record.greens.foreground_directx = id == CMD_FOREGROUND_DIRECTX;
            greens_changed(record, foreground_was_turned);
            return true;
        case CMD_OUTPUT_OPENGL:
        case CMD_OUTPUT_DIRECTX:
            record.greens.output_directx = id == CMD_OUTPUT_DIRECTX;
            greens_changed(record, foreground_was_turned);
            return true;
        default:
            return false;
    }
}

bool open_mask(main_window& record, std::wstring_view path) {
    const wait_cursor busy;
    loaded_image loaded = load_image(path);
    if (!loaded.result) {
        report_file_failure(record.window, L"open", path, loaded.result.reason);
        return false;
    }
    // The mask is tried in a copy, so a refused image leaves the current options and mask as they
    // were.
    blend_options options = record.blend;
    options.mask = loaded.image;
    if (!blend_options_usable(options)) {
        report_file_failure(record.window, L"open", path,
                            "the image cannot be used as a mask (8 bits a sample are needed)");
        return false;
    }
    // The compositor takes the new mask before the old one's pixels go.
    record.blend = options;
    recompose_with_choices(record);
    record.mask = std::move(loaded.image);
    // PathFindFileNameW needs a terminated string, which a view does not promise, and returns a
    // pointer into it.
    const std::wstring whole(path);
    record.mask_name = PathFindFileNameW(whole.c_str());
    set_mask_caption(record);
    // Recomposing marked the menu while the record still held the previous mask, so the Clear Mask
    // item is brought up to date here.
    show_blend_choices_in_menu(record);
    return true;
}

}  // namespace quillfen
