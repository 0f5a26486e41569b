#include "ui/main_window.h"

#include "core/compositor.h"
#include "io/files/path_conversion.h"
#include "res/resource_ids.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"

namespace {

gdi_object<HFONT> create_caption_font() {
    LOGFONTW font = {};
    font.lfHeight = 16;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = 0;
    lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
    return gdi_object<HFONT>(CreateFontIndirectW(&font));
}

HWND create_child(const main_window& record, const wchar_t* window_class, const wchar_t* text,
                  int x, int y, int width, int height, int id) {
    return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE, x, y, width, height,
                           record.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           record.instance, nullptr);
}

// A caption drawn in `font`, which the record keeps for as long as the caption lives.
HWND create_caption(const main_window& record, const gdi_object<HFONT>& font, const wchar_t* text,
                    int x, int y, int width) {
    HWND caption = create_child(record, L"Static", text, x, y, width, 16, 0);
    SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    return caption;
}

void centre_on_desktop(HWND window) {
    RECT desktop = {};
    RECT outer = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &outer);
    const int x = desktop.left + ((desktop.right - desktop.left) - (outer.right - outer.left)) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - (outer.bottom - outer.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE);
}

int slider_position(const main_window& record) {
    return static_cast<int>(SendMessageW(record.slider, TBM_GETPOS, 0, 0));
}

void report_composition_failure(HWND window, const operation_result& result) {
    if (result.code == result_code::out_of_memory) {
        report_failure(window,
                       L"There is not enough memory to compose the maps.\n\n"
                       L"The previous composite is kept.");
        return;
    }
    report_failure(window, L"The maps cannot be composed: " + to_wide(result.reason) +
                               L".\n\nThe previous composite is kept.");
}

void report_no_memory_to_show(HWND window) {
    report_failure(window, L"There is not enough memory to show the composite.");
}

}  // namespace

main_window::~main_window() {
    if (window != nullptr) DestroyWindow(window);
}

void create_main_window_children(main_window& record) {
    for (gdi_object<HFONT>& font : record.caption_fonts) font = create_caption_font();
    record.caption_brush = gdi_object<HBRUSH>(CreateSolidBrush(PANEL_BACKGROUND));

    create_caption(record, record.caption_fonts[0], L"Background Map", 3, 3, 120);
    create_caption(record, record.caption_fonts[1], L"Foreground Map", 390, 3, 120);
    record.slider =
        create_child(record, TRACKBAR_CLASSW, L"foreground level", 490, 3, 240, 16, SLIDER_ID);
    SendMessageW(record.slider, TBM_SETRANGE, TRUE, MAKELONG(0, 256));
    SendMessageW(record.slider, TBM_SETPOS, TRUE, 256);
    record.percent_label = create_caption(record, record.caption_fonts[2], L"100%", 732, 1, 40);
    create_caption(record, record.caption_fonts[3], L"Composited Map", 777, 3, 120);

    HWND parent = record.window;
    DragAcceptFiles(
        create_image_window(record.background_panel, record.instance, parent, 3, 20, 101), TRUE);
    DragAcceptFiles(
        create_image_window(record.foreground_panel, record.instance, parent, 390, 20, 102), TRUE);
    create_image_window(record.composite_panel, record.instance, parent, 777, 20, 103);

    centre_on_desktop(parent);
}

std::wstring percent_text(int position) {
    wchar_t text[16] = {};
    const long percent = static_cast<long>(position * 0.390625);
    wsprintfW(text, L"%ld%%", percent);
    return text;
}

void update_percent_label(const main_window& record) {
    SetWindowTextW(record.percent_label, percent_text(slider_position(record)).c_str());
}

void rebuild_composite(main_window& record) {
    if (!record.background_panel.bitmap || !record.foreground_panel.bitmap) return;
    const composite_update update = set_position(record.composer, slider_position(record));
    if (!update.result) {
        // A drag over maps that cannot be composed fails at every
        // notification; it is said once.
        if (update.new_failure) report_composition_failure(record.window, update.result);
        return;
    }
    image_window& shown = record.composite_panel;
    // The same maps at the position shown (a drag's last notifications).
    if (!update.changed && shown.bitmap) return;
    // The preview's pixels were written over in place, or moved to a block of
    // a new size: either way the bitmap is made again over them, before
    // anything is drawn.
    if (!wrap_preview(shown, composite_of(record.composer).preview))
        report_no_memory_to_show(record.window);
    InvalidateRect(shown.own, nullptr, TRUE);
    EnableMenuItem(GetMenu(record.window), CMD_SAVE_MERGED, MF_BYCOMMAND | MF_ENABLED);
}

void maps_changed(main_window& record) {
    set_background(record.composer, record.background_panel.source);
    set_foreground(record.composer, record.foreground_panel.source);
    rebuild_composite(record);
}
