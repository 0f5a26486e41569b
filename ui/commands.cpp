#include "ui/commands.h"

#include <optional>
#include <string>

#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "ui/blend_menu.h"
#include "ui/dialogs.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"
#include "ui/wait_cursor.h"

namespace quillfen {

namespace {

// Paints the whole window at once, before long work starts, so that a dialog
// just closed does not stay drawn over it until the work ends. Wine keeps a
// top-level window's pixels and shows them again where a dialog was only when
// the message loop runs, without marking anything for painting; a full
// repaint puts them on the screen now. On Windows the uncovered part alone
// would be painted.
void repaint_after_dialog(HWND main_window_handle) {
    RedrawWindow(main_window_handle, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void open_into(const main_window& record, image_window& panel) {
    const std::optional<std::wstring> path = choose_open_path(record.window);
    if (!path) return;
    repaint_after_dialog(record.window);
    load_into_panel(panel, *path, panel.own);
}

void open_mask_image(main_window& record) {
    const std::optional<std::wstring> path = choose_open_path(record.window);
    if (!path) return;
    repaint_after_dialog(record.window);
    open_mask(record, *path);
}

void save_composite(main_window& record) {
    // Ctrl+S before there is a composite, like the disabled menu item, does nothing.
    if (!has_image(composite_of(record.composer).composite)) return;
    const std::optional<save_choice> choice = choose_save_path(record.window);
    if (!choice) return;
    repaint_after_dialog(record.window);
    const wait_cursor busy;
    // Only PNG files hold 16-bit samples, and DDS blocks are chosen against
    // them: the other formats take the composite made at 8 bits.
    image_data eight_bits;
    image_view chosen = composite_of(record.composer).composite;
    if (chosen.depth == 16 && choice->format != save_format::png &&
        choice->format != save_format::dds) {
        operation_result made;
        eight_bits = composite_at_eight_bits(record, made);
        if (!has_image(eight_bits)) {
            if (made)
                report_failure(record.window, L"There is not enough memory to save the composite.");
            else
                report_file_failure(record.window, L"save", choice->path, made.reason);
            return;
        }
        chosen = eight_bits;
    }
    // In the output's green convention.
    image_data turned;
    const image_view composite = composite_as_saved(chosen, record, turned);
    if (!has_image(composite)) {
        report_failure(record.window, L"There is not enough memory to save the composite.");
        return;
    }
    const operation_result saved =
        save_image(composite, choice->path, choice->format, usable_core_count());
    if (!saved) report_file_failure(record.window, L"save", choice->path, saved.reason);
}

}  // namespace

void on_command(main_window& record, int id) {
    switch (id) {
        case IDOK:
        case IDCANCEL:
        case CMD_EXIT:
            DestroyWindow(record.window);
            break;
        case CMD_ABOUT:
            show_about_box(record.instance, record.window);
            break;
        case CMD_OPEN_BACKGROUND:
            open_into(record, record.background_panel);
            break;
        case CMD_OPEN_FOREGROUND:
            open_into(record, record.foreground_panel);
            break;
        case CMD_SAVE_MERGED:
            save_composite(record);
            break;
        case CMD_VIEW_LIT:
            set_lit_preview(record, !record.view.lit);
            break;
        case CMD_VIEW_ACTUAL_PIXELS:
            open_actual_pixels_view(record);
            break;
        case CMD_OPEN_MASK:
            open_mask_image(record);
            break;
        default:
            on_blend_command(record, id);
            break;
    }
}

}  // namespace quillfen
