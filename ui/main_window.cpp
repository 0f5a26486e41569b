#include "ui/main_window.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "core/compositor.h"
#include "core/green_channel.h"
#include "core/side_thread.h"
#include "io/files/path_conversion.h"
#include "res/resource_ids.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"

namespace quillfen {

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

bool window_text_is(HWND window, const std::wstring& text) {
    wchar_t shown[16] = {};
    const int length = GetWindowTextW(window, shown, 16);
    return text.size() < 16 && text == std::wstring(shown, static_cast<size_t>(length));
}

// Whether the preview a bitmap shows has the same size as `preview`: then the
// new one covers exactly what the old one did and nothing needs erasing.
bool covers_the_same(const image_window& panel, image_view preview) {
    return panel.bitmap && static_cast<int32_t>(panel.bitmap->GetWidth()) == preview.width &&
           static_cast<int32_t>(panel.bitmap->GetHeight()) == preview.height;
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

// A tooltip over the three panels whose text the main window gives when it
// is shown (TTN_GETDISPINFOW), so that it always names what the panel holds.
HWND create_panel_tooltip(const main_window& record) {
    HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, record.window,
                                   nullptr, record.instance, nullptr);
    if (tooltip == nullptr) return nullptr;
    // A width lets the text break at its line feeds.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 600);
    for (const image_window* panel :
         {&record.background_panel, &record.foreground_panel, &record.composite_panel}) {
        TOOLINFOW tool = {};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = record.window;
        tool.uId = reinterpret_cast<UINT_PTR>(panel->own);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return tooltip;
}

std::wstring size_and_channels(image_view image) {
    wchar_t text[96] = {};
    wsprintfW(text, L"%d x %d, %d channels (%ls), %d bits a channel", static_cast<int>(image.width),
              static_cast<int>(image.height), static_cast<int>(image.channels),
              image.channels == 4 ? L"RGBA" : L"RGB", static_cast<int>(image.depth));
    return text;
}

}  // namespace

main_window::~main_window() {
    if (window != nullptr) DestroyWindow(window);
}

void create_main_window_children(main_window& record) {
    for (gdi_object<HFONT>& font : record.caption_fonts) font = create_caption_font();
    record.caption_brush = gdi_object<HBRUSH>(CreateSolidBrush(PANEL_BACKGROUND));

    create_caption(record, record.caption_fonts[0], L"Background Map", 3, 3, 120);
    record.foreground_caption =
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
    record.tooltip = create_panel_tooltip(record);

    centre_on_desktop(parent);
}

std::wstring percent_text(int position) {
    wchar_t text[16] = {};
    const long percent = static_cast<long>(position * 0.390625);
    wsprintfW(text, L"%ld%%", percent);
    return text;
}

void update_percent_label(const main_window& record) {
    const std::wstring text = percent_text(slider_position(record));
    // The label changes every two or three positions: the same text is not set again.
    if (window_text_is(record.percent_label, text)) return;
    SetWindowTextW(record.percent_label, text.c_str());
}

void show_composite_update(main_window& record, const composite_update& update) {
    show_composite_update(record, update, shown_pixels_made{});
}

void show_composite_update(main_window& record, const composite_update& update,
                           const shown_pixels_made& already) {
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
    const composition& made = composite_of(record.composer);
    if (!has_image(made.preview)) return;
    const bool same_cover = covers_the_same(shown, made.preview);
    const bool wrapped = has_image(already.panel) ? wrap_shown_pixels(shown, already.panel)
                                                  : wrap_preview(shown, made.preview, record.view);
    if (!wrapped) report_no_memory_to_show(record.window);
    // The actual-pixels window's pixels are made while the panel is drawn,
    // unless they were made with the composite.
    side_work filling;
    if (!already.actual_pixels)
        filling = start_showing_in_actual_pixels(record.actual, made.composite, record.view);
    // A move over the same maps draws the new preview straight over the old
    // one: a paint message's round under Wine costs more than the drawing.
    if (same_cover)
        draw_panel_now(shown);
    else
        InvalidateRect(shown.own, nullptr, TRUE);
    // The actual-pixels window's canvas may be on the screen already, drawn
    // while the composite's preview was made.
    if (!already.actual_pixels)
        finish_showing_in_actual_pixels(record.actual, filling);
    else if (!already.actual_pixels_drawn)
        draw_filled_canvas(record.actual);
    HMENU menu = GetMenu(record.window);
    if ((GetMenuState(menu, CMD_SAVE_MERGED, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED)) != 0)
        EnableMenuItem(menu, CMD_SAVE_MERGED, MF_BYCOMMAND | MF_ENABLED);
}

image_data composite_at_eight_bits(main_window& record, operation_result& failure) {
    const int position = slider_position(record);
    set_output_depth(record.composer, 8);
    const composite_update made = set_position(record.composer, position);
    image_data composite;
    if (made.result)
        composite = take_composite(record.composer);
    else
        failure = made.result;
    set_output_depth(record.composer, default_output_depth);
    const composite_update remade = set_position(record.composer, position);
    // The blocks the panel and the actual-pixels window draw from were written
    // over or replaced: both are shown again from what is held now.
    const composition& held = composite_of(record.composer);
    image_window& shown = record.composite_panel;
    if (!remade.result || !has_image(held.preview)) {
        shown.bitmap.reset();
        if (remade.new_failure) report_composition_failure(record.window, remade.result);
    } else if (!wrap_preview(shown, held.preview, record.view)) {
        report_no_memory_to_show(record.window);
    }
    InvalidateRect(shown.own, nullptr, FALSE);
    show_in_actual_pixels(record.actual, held.composite, record.view);
    return composite;
}

void rebuild_composite(main_window& record) {
    if (!record.background_panel.bitmap || !record.foreground_panel.bitmap) return;
    show_composite_update(record, set_position(record.composer, slider_position(record)));
}

void follow_slider(main_window& record) {
    finish_slider_move(record);
    update_percent_label(record);
    if (!record.background_panel.bitmap || !record.foreground_panel.bitmap) return;
    const int position = slider_position(record);
    if (!record.slider_taking_input) {
        show_composite_update(record, set_position(record.composer, position));
        return;
    }
    // What the panel and the actual-pixels window show is made with the
    // composite, as far as it needs no window calls and no new blocks: the
    // window's thread only paints the trackbar and the label meanwhile.
    const panel_view view = record.view;
    const bool canvas_fits = canvas_fits_client(record.actual);
    const image_view shown_before =
        record.composite_panel.bitmap ? record.composite_panel.shown : image_view{};
    record.slider_move_shown = {};
    record.slider_move_started = true;
    // The actual-pixels window's canvas is filled on the window's thread as
    // soon as the rows it shows are made, where it can be; else here, after
    // the composite. A lit panel is shaded by the preview's own bands.
    composite_followers followers;
    followers.composite = follow_in_canvas(record.actual, view, record.slider_move_canvas);
    followers.preview = follow_in_panel(record.composite_panel, view, record.slider_move_panel);
    const bool canvas_followed = following_canvas(record.slider_move_canvas);
    record.slider_move = side_work([&record, position, view, canvas_fits, shown_before,
                                    canvas_followed, followers] {
        record.slider_move_made = set_position(record.composer, position, followers);
        end_following(record.slider_move_canvas);
        const composite_update& made = record.slider_move_made;
        if (!made.result || !made.changed) return;
        const composition& held = composite_of(record.composer);
        record.slider_move_shown.panel =
            panel_followed(record.composite_panel, held.preview, record.slider_move_panel);
        if (!has_image(record.slider_move_shown.panel) && has_image(shown_before) &&
            shown_before.width == held.preview.width && shown_before.height == held.preview.height)
            record.slider_move_shown.panel =
                fill_shown_pixels_in_place(record.composite_panel, held.preview, view);
        if (!canvas_followed)
            record.slider_move_shown.actual_pixels =
                fill_canvas_in_place(record.actual, held.composite, view, canvas_fits);
    });
}

void finish_slider_move(main_window& record) {
    // Started, whether on the side thread or (that thread being busy) here.
    if (!record.slider_move_started) return;
    record.slider_move_started = false;
    // The trackbar's thumb and the label do not depend on the composite:
    // they are painted while it is made.
    UpdateWindow(record.slider);
    UpdateWindow(record.percent_label);
    if (draw_canvas_when_ready(record.actual, record.slider_move_canvas))
        record.slider_move_shown.actual_pixels = record.slider_move_shown.actual_pixels_drawn =
            true;
    record.slider_move.finish();
    show_composite_update(record, record.slider_move_made, record.slider_move_shown);
}

bool foreground_turned(const green_choices& greens) {
    return greens.foreground_directx != greens.background_directx;
}

bool composite_turned(const green_choices& greens) {
    return greens.output_directx != greens.background_directx;
}

namespace {

// A copy of `image` with its green inverted; empty when memory runs out.
image_data green_turned_copy(image_view image) {
    image_data turned = allocate_image(image.width, image.height, image.channels, image.depth);
    if (!has_image(turned)) return turned;
    std::memcpy(turned.pixels, image.pixels,
                image_byte_count(image.width, image.height, image.channels, image.depth));
    invert_green(turned);
    return turned;
}

}  // namespace

void set_blend_foreground(main_window& record) {
    // The compositor is given the new view before the old copy goes.
    const image_data& source = record.foreground_panel.source;
    if (!foreground_turned(record.greens) || !has_image(source)) {
        set_foreground(record.composer, source);
        release_image(record.turned_foreground);
        return;
    }
    image_data turned = green_turned_copy(source);
    if (!has_image(turned)) {
        record.greens.foreground_directx = record.greens.background_directx;
        set_foreground(record.composer, source);
        release_image(record.turned_foreground);
        report_failure(record.window,
                       L"There is not enough memory to turn the foreground's green into the "
                       L"background's convention.\n\nThe foreground is read in the "
                       L"background's convention.");
        return;
    }
    set_foreground(record.composer, turned);
    record.turned_foreground = std::move(turned);
}

image_view composite_as_saved(image_view composite, const main_window& record, image_data& turned) {
    if (!has_image(composite) || !composite_turned(record.greens)) return composite;
    turned = green_turned_copy(composite);
    return turned;
}

void give_views_their_greens(main_window& record) {
    const green_choices& greens = record.greens;
    record.background_panel.green_down = greens.background_directx;
    record.foreground_panel.green_down = greens.foreground_directx;
    // The composite is held in the background's convention and shown, raw, in
    // the output's.
    record.composite_panel.green_down = greens.background_directx;
    record.composite_panel.green_inverted = composite_turned(greens);
    record.actual.green_down = greens.background_directx;
    record.actual.green_inverted = composite_turned(greens);
}

int blend_method_index(blend_method method) {
    for (size_t i = 0; i < std::size(all_blend_methods); ++i)
        if (all_blend_methods[i] == method) return static_cast<int>(i);
    return 0;
}

const wchar_t* foreground_caption(const main_window& record) {
    return has_image(record.mask) ? L"Masked Detail" : L"Foreground Map";
}

void maps_changed(main_window& record) {
    set_background(record.composer, record.background_panel.source);
    set_blend_foreground(record);
    give_views_their_greens(record);
    // A map just loaded is shown raw by the load: lit, it is shaded here.
    if (record.view.lit) {
        for (image_window* panel : {&record.background_panel, &record.foreground_panel}) {
            if (!has_image(panel->preview)) continue;
            if (!wrap_preview(*panel, panel->preview, record.view))
                report_no_memory_to_show(record.window);
            InvalidateRect(panel->own, nullptr, FALSE);
        }
    }
    rebuild_composite(record);
}

void show_panels(main_window& record) {
    for (image_window* panel : {&record.background_panel, &record.foreground_panel}) {
        if (!has_image(panel->preview)) continue;
        if (!wrap_preview(*panel, panel->preview, record.view))
            report_no_memory_to_show(record.window);
        InvalidateRect(panel->own, nullptr, FALSE);
    }
    const composition& made = composite_of(record.composer);
    if (record.composite_panel.bitmap && has_image(made.preview)) {
        if (!wrap_preview(record.composite_panel, made.preview, record.view))
            report_no_memory_to_show(record.window);
        InvalidateRect(record.composite_panel.own, nullptr, FALSE);
    }
    show_in_actual_pixels(record.actual, made.composite, record.view);
}

void set_lit_preview(main_window& record, bool lit) {
    record.view.lit = lit;
    CheckMenuItem(GetMenu(record.window), CMD_VIEW_LIT,
                  MF_BYCOMMAND | (lit ? MF_CHECKED : MF_UNCHECKED));
    show_panels(record);
}

void move_light(main_window& record, HWND panel, POINT at) {
    if (!record.view.lit || panel == nullptr) return;
    const float half = PREVIEW_SIZE / 2.0f;
    record.view.light = light_from_pointer((static_cast<float>(at.x) - half) / half,
                                           (static_cast<float>(at.y) - half) / half);
    show_panels(record);
    // Shading follows the pointer: painted now, not when the drag pauses.
    UpdateWindow(record.window);
    if (record.actual.window != nullptr) UpdateWindow(record.actual.window);
}

void open_actual_pixels_view(main_window& record) {
    if (open_actual_pixels(record.actual, record.instance, record.window) == nullptr) return;
    show_in_actual_pixels(record.actual, composite_of(record.composer).composite, record.view);
}

namespace {

// The composite's blend in words: the method and level, then the choices that
// differ from the defaults, a line each.
std::wstring blend_text(const main_window& record) {
    // The methods' names in all_blend_methods' order.
    constexpr const wchar_t* method_names[] = {L"tangent-frame", L"reoriented", L"whiteout", L"UDN",
                                               L"partial-derivative"};
    static_assert(std::size(method_names) == std::size(all_blend_methods));
    const std::wstring level = percent_text(slider_position(record));
    std::wstring text = record.blend.method == blend_method::tangent_frame
                            ? L"Foreground laid on the background's tangent frames at " + level
                            : std::wstring(L"Foreground laid on the background by the ") +
                                  method_names[blend_method_index(record.blend.method)] +
                                  L" blend at " + level;
    if (has_image(record.mask)) text += L"\nStrength masked by " + record.mask_name;
    if (record.blend.tile) text += L"\nTileable maps: edges wrap around";
    if (record.blend.detail_repeat > 0)
        text += L"\nDetail repeated " + std::to_wstring(record.blend.detail_repeat) + L" across";
    const green_choices& greens = record.greens;
    if (greens.background_directx || greens.foreground_directx || greens.output_directx) {
        const auto name = [](bool directx) { return directx ? L"DirectX" : L"OpenGL"; };
        text += std::wstring(L"\nGreens: background ") + name(greens.background_directx) +
                L", foreground " + name(greens.foreground_directx) + L", output " +
                name(greens.output_directx);
    }
    return text;
}

}  // namespace

std::wstring panel_tooltip_text(const main_window& record, const image_window& panel) {
    if (&panel == &record.composite_panel) {
        const composition& made = composite_of(record.composer);
        if (!has_image(made.composite))
            return L"Composited Map: none yet (open a background and a foreground map)";
        return L"Composited Map\n" + size_and_channels(made.composite) + L"\n" + blend_text(record);
    }
    const bool background = &panel == &record.background_panel;
    const wchar_t* caption = background ? L"Background Map" : L"Foreground Map";
    std::wstring text =
        !has_image(panel.source)
            ? std::wstring(caption) + L": none (drop an image here or use the File menu)"
            : std::wstring(caption) + L": " + panel.name + L"\n" + size_and_channels(panel.source);
    if (!background && has_image(record.mask))
        text += L"\nStrength mask: " + record.mask_name + L", " +
                std::to_wstring(record.mask.width) + L" x " + std::to_wstring(record.mask.height);
    return text;
}

std::vector<std::wstring> command_line_files(const wchar_t* command_line) {
    std::vector<std::wstring> files;
    if (command_line == nullptr) return files;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(command_line, &count);
    if (arguments == nullptr) return files;
    for (int i = 1; i < count; ++i) {
        if (arguments[i][0] != L'\0') files.emplace_back(arguments[i]);
    }
    LocalFree(arguments);
    return files;
}

void open_command_line_files(main_window& record, const std::vector<std::wstring>& paths) {
    image_window* panels[] = {&record.background_panel, &record.foreground_panel};
    for (size_t i = 0; i < paths.size() && i < std::size(panels); ++i)
        load_into_panel(*panels[i], paths[i], panels[i]->own);
}

bool translate_shortcut(const main_window& record, HACCEL shortcuts, MSG& message) {
    if (shortcuts == nullptr || record.window == nullptr) return false;
    return TranslateAcceleratorW(record.window, shortcuts, &message) != 0;
}

}  // namespace quillfen
