// The Blend menu (methods, tileable maps, the detail's repeat, the maps' green
// conventions) and the strength mask, in the real window: what each choice
// does to the composite, the slider and the saved file, against the compose
// tool and the core's own compose.
#include "ui/blend_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "core/blend_options.h"
#include "core/composition.h"
#include "core/green_channel.h"
#include "core/lit_preview.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"

using namespace quillfen;

namespace {

// SendMessageW returns after the window procedure has handled the command, so a test can check the
// outcome on the next line. The zero high word is what a menu choice sends.
void command(const shown_main_window& shown, int id) {
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void move_slider(const shown_main_window& shown, int position) {
    // TBM_SETPOS moves the thumb without telling the parent, so the WM_HSCROLL that a drag would
    // send follows by hand. The thumb has to move first, so that a handler that reads the slider
    // finds the new position.
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, position);
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(shown.record.slider));
}

int slider_position(const shown_main_window& shown) {
    return static_cast<int>(SendMessageW(shown.record.slider, TBM_GETPOS, 0, 0));
}

UINT item_state(const shown_main_window& shown, UINT id) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_FTYPE;
    // FALSE looks the item up by identifier, submenus included. A failed lookup is reported with
    // the id, and the zeroed info then reads as unchecked and enabled.
    EXPECT_TRUE(GetMenuItemInfoW(GetMenu(shown.window()), id, FALSE, &info)) << id;
    return info.fState;
}

bool checked(const shown_main_window& shown, UINT id) {
    return (item_state(shown, id) & MFS_CHECKED) != 0;
}

// The radio mark is a type flag and separate from the checked state: an item can carry it while
// unchecked.
bool drawn_as_radio(const shown_main_window& shown, UINT id) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(GetMenu(shown.window()), id, FALSE, &info);
    return (info.fType & MFT_RADIOCHECK) != 0;
}

// An unreadable file gives an empty string, so two missing files would compare equal;
// save_from_window asserts that its file exists before a test gets here.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Saves the window's composite through File > Save Merged... as PNG.
void save_from_window(const shown_main_window& shown, const std::filesystem::path& file) {
    // The driver has to be in place before the command, because the save dialog is modal and
    // SendMessageW does not return until it is closed.
    dialog_driver driver([&](HWND dialog) {
        choose_filter(dialog, 2);  // Portable Network Graphics
        type_file_name_and_accept(dialog, file.wstring());
    });
    command(shown, CMD_SAVE_MERGED);
    // One dialog and no more: a further one, such as an error message, fails here. ASSERT leaves
    // this helper only, so the calling test runs on after a failure.
    ASSERT_EQ(driver.seen().size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(file));
}

// Runs the compose tool, in this process, on `arguments`; true when it succeeded.
bool run_tool(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = run_compose_tool(arguments, out, err);
    EXPECT_EQ(status, 0) << err.str();
    return status == 0;
}

// Maps whose greens matter: smooth, so that an inverted green is a different
// slope, and of different sizes, so that the foreground is resampled.
struct blend_maps {
    // The three paths point into this folder, which goes with the struct. temp_folder cannot be
    // copied, so neither can this, and it is passed by reference.
    temp_folder folder;
    std::wstring background;
    std::wstring foreground;
    std::wstring mask;

    explicit blend_maps(int background_width = 48, int background_height = 36) {
        // Three different sizes: the 20 x 24 detail is taller than wide, the default 48 x 36
        // background wider than tall, and the mask is square with one channel, so both have to be
        // fitted to the background.
        background = write_map(folder, L"base.png", background_width, background_height, 3, 41);
        foreground = write_map(folder, L"detail.png", 20, 24, 3, 42);
        mask = write_map(folder, L"mask.png", 30, 30, 1, 43);
    }
    void load_into(shown_main_window& shown) const {
        ASSERT_TRUE(load_into_panel(shown.record.background_panel, background,
                                    shown.record.background_panel.own));
        ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, foreground,
                                    shown.record.foreground_panel.own));
    }
};

// compose() of the files as decoded with `options` (its mask the decoded
// mask file when `masked`) at `position`.
composition core_composite(const blend_maps& maps, int position, blend_options options,
                           bool masked = false) {
    // The files are decoded again here, so the expected result shares no pixels with the window's.
    // options is this function's own copy, so adding the mask leaves the caller's unmasked and
    // usable for the next comparison.
    image_data background = load_image(maps.background).image;
    image_data foreground = load_image(maps.foreground).image;
    image_data mask = load_image(maps.mask).image;
    if (masked) options.mask = mask;
    return compose(background, foreground, position, usable_core_count(), options);
}

// Hands out a reference, not a copy: a test that needs an earlier result after a change has to
// copy it first.
const composition& held(const shown_main_window& shown) {
    return composite_of(shown.record.composer);
}

TEST(BlendMenu, StartsWithTheDefaultsCheckedAsRadioItemsAndClearMaskGreyed) {
    shown_main_window shown;
    // One item from each of the five radio groups: method, repeat, and the green of background,
    // foreground and output.
    for (UINT id : {CMD_BLEND_TANGENT_FRAME, CMD_DETAIL_STRETCHED, CMD_BACKGROUND_OPENGL,
                    CMD_FOREGROUND_OPENGL, CMD_OUTPUT_OPENGL}) {
        EXPECT_TRUE(checked(shown, id)) << id;
        EXPECT_TRUE(drawn_as_radio(shown, id)) << id;
    }
    // The marks are per item, so a default being checked does not show that its neighbours are
    // clear.
    for (UINT id :
         {CMD_BLEND_REORIENTED, CMD_BLEND_WHITEOUT, CMD_BLEND_UDN, CMD_BLEND_PARTIAL_DERIVATIVE,
          CMD_TILEABLE_MAPS, CMD_DETAIL_REPEAT_1, CMD_DETAIL_REPEAT_8, CMD_BACKGROUND_DIRECTX,
          CMD_FOREGROUND_DIRECTX, CMD_OUTPUT_DIRECTX}) {
        EXPECT_FALSE(checked(shown, id)) << id;
    }
    EXPECT_FALSE(drawn_as_radio(shown, CMD_TILEABLE_MAPS)) << "a check item";
    // No mask has been opened yet, so there is nothing to clear, while opening one is allowed even
    // before the maps are loaded.
    EXPECT_NE(item_state(shown, CMD_CLEAR_MASK) & MF_GRAYED, 0u);
    EXPECT_EQ(item_state(shown, CMD_OPEN_MASK) & MF_GRAYED, 0u);
}

TEST(BlendMenu, EachMethodRecomposesAtTheSlidersPositionAndSavesTheComposeToolsFile) {
    shown_main_window shown;
    blend_maps maps;
    maps.load_into(shown);
    // Away from 256, where the slider of a new window stands, so a command that reset it would be
    // noticed.
    move_slider(shown, 150);
    // Tangent frame is the default and comes last, so choosing it has to undo another method
    // instead of leaving things as they were.
    const struct {
        UINT id;
        blend_method method;
    } cases[] = {{CMD_BLEND_REORIENTED, blend_method::reoriented},
                 {CMD_BLEND_WHITEOUT, blend_method::whiteout},
                 {CMD_BLEND_UDN, blend_method::udn},
                 {CMD_BLEND_PARTIAL_DERIVATIVE, blend_method::partial_derivative},
                 {CMD_BLEND_TANGENT_FRAME, blend_method::tangent_frame}};
    std::vector<std::string> saved;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(blend_method_name(c.method)));
        command(shown, c.id);
        EXPECT_EQ(slider_position(shown), 150) << "the slider stays";
        for (const auto& other : cases) EXPECT_EQ(checked(shown, other.id), other.id == c.id);
        blend_options options;
        options.method = c.method;
        const composition expected = core_composite(maps, 150, options);
        EXPECT_TRUE(same_image(held(shown).composite, expected.composite));
        EXPECT_TRUE(same_image(held(shown).preview, expected.preview));
        // What the panel draws is the new preview.
        dib_canvas canvas(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
        ASSERT_EQ(paint_image_window(shown.record.composite_panel, canvas.dc), 0);
        // GDI may hold drawing calls in a batch; they are flushed before the canvas memory is read
        // directly.
        GdiFlush();
        const POINT origin = preview_origin(expected.preview.width, expected.preview.height);
        // The first preview pixel lands at the origin, and its three bytes are in the canvas's own
        // order, so they compare without swapping.
        EXPECT_EQ(std::memcmp(canvas.pixel(origin.x, origin.y), expected.preview.pixels, 3), 0);

        const std::filesystem::path file =
            maps.folder.path / (std::string(blend_method_name(c.method)) + ".png");
        save_from_window(shown, file);
        const std::filesystem::path reference =
            maps.folder.path / (std::string(blend_method_name(c.method)) + "-tool.png");
        ASSERT_TRUE(run_tool({"--position", "150", "--format", "png", "--method",
                              std::string(blend_method_name(c.method)), to_narrow(maps.background),
                              to_narrow(maps.foreground), path_to_utf8(reference)}));
        saved.push_back(read_bytes(file));
        EXPECT_EQ(saved.back(), read_bytes(reference));
        // A move after the choice keeps the method.
        move_slider(shown, 90);
        EXPECT_TRUE(same_image(held(shown).composite, core_composite(maps, 90, options).composite));
        // Back to 150, which the next round expects to find.
        move_slider(shown, 150);
    }
    // The methods differ from one another on these maps: a choice that did
    // nothing would show here.
    for (size_t i = 0; i < saved.size(); ++i)
        for (size_t j = i + 1; j < saved.size(); ++j)
            EXPECT_NE(saved[i], saved[j]) << i << " " << j;
}

TEST(BlendMenu, TileableMapsAndDetailRepeatRecomposeAsTheCoreDoes) {
    shown_main_window shown;
    blend_maps maps(64, 32);  // wide: a repeated detail keeps its proportions
    maps.load_into(shown);
    move_slider(shown, 200);
    // Follows the first window through the test: one field is changed along with each command, and
    // the others keep their earlier values.
    blend_options options;
    command(shown, CMD_TILEABLE_MAPS);
    options.tile = true;
    EXPECT_TRUE(checked(shown, CMD_TILEABLE_MAPS));
    EXPECT_TRUE(same_image(held(shown).composite, core_composite(maps, 200, options).composite));
    // Jumps up and down instead of rising, so a repeat left over from the round before would
    // differ. Stretched comes last and brings detail_repeat back to 0.
    const struct {
        UINT id;
        int32_t repeat;
    } repeats[] = {{CMD_DETAIL_REPEAT_4, 4},
                   {CMD_DETAIL_REPEAT_1, 1},
                   {CMD_DETAIL_REPEAT_8, 8},
                   {CMD_DETAIL_REPEAT_2, 2},
                   {CMD_DETAIL_STRETCHED, 0}};
    for (const auto& r : repeats) {
        SCOPED_TRACE(testing::Message() << "repeat " << r.repeat);
        command(shown, r.id);
        options.detail_repeat = r.repeat;
        EXPECT_TRUE(checked(shown, r.id));
        EXPECT_EQ(slider_position(shown), 200);
        EXPECT_TRUE(
            same_image(held(shown).composite, core_composite(maps, 200, options).composite));
    }
    // With the repeat at 0 again, switching tiling off must lead back to the plain default blend
    // at 200.
    command(shown, CMD_TILEABLE_MAPS);
    options.tile = false;
    EXPECT_FALSE(checked(shown, CMD_TILEABLE_MAPS));
    EXPECT_TRUE(same_image(held(shown).composite, core_composite(maps, 200, options).composite));
    // Chosen before the maps are there: the first composite has them.
    shown_main_window fresh;
    // Nothing can be composed yet, so the window has to remember both choices until the maps
    // arrive.
    command(fresh, CMD_DETAIL_REPEAT_2);
    command(fresh, CMD_BLEND_WHITEOUT);
    maps.load_into(fresh);
    blend_options early;
    early.detail_repeat = 2;
    early.method = blend_method::whiteout;
    // This slider was not moved, so the first composite is made at its starting position, 256.
    EXPECT_TRUE(same_image(held(fresh).composite, core_composite(maps, 256, early).composite));
}

TEST(BlendMenu, GreenConventionsSaveTheComposeToolsFileForEveryChoice) {
    shown_main_window shown;
    blend_maps maps;
    maps.load_into(shown);
    move_slider(shown, 120);
    const auto name = [](bool directx) { return directx ? std::string("directx") : "opengl"; };
    // The low three bits of choice stand for background, foreground and output, so 0 to 7 covers
    // the combinations: 5 is DirectX for background and output, OpenGL for the foreground.
    for (int choice = 0; choice < 8; ++choice) {
        const bool background = choice & 1, foreground = choice & 2, output = choice & 4;
        SCOPED_TRACE(name(background) + " " + name(foreground) + " " + name(output));
        // All three are sent in each round because choices last: going from 3 to 4 must turn
        // background and foreground back to OpenGL as well as the output to DirectX.
        command(shown, background ? CMD_BACKGROUND_DIRECTX : CMD_BACKGROUND_OPENGL);
        command(shown, foreground ? CMD_FOREGROUND_DIRECTX : CMD_FOREGROUND_OPENGL);
        command(shown, output ? CMD_OUTPUT_DIRECTX : CMD_OUTPUT_OPENGL);
        EXPECT_EQ(slider_position(shown), 120);
        EXPECT_TRUE(checked(shown, background ? CMD_BACKGROUND_DIRECTX : CMD_BACKGROUND_OPENGL));
        EXPECT_TRUE(checked(shown, foreground ? CMD_FOREGROUND_DIRECTX : CMD_FOREGROUND_OPENGL));
        EXPECT_TRUE(checked(shown, output ? CMD_OUTPUT_DIRECTX : CMD_OUTPUT_OPENGL));
        const std::filesystem::path window_file =
            maps.folder.path / ("window-" + std::to_string(choice) + ".png");
        const std::filesystem::path tool_file =
            maps.folder.path / ("tool-" + std::to_string(choice) + ".png");
        save_from_window(shown, window_file);
        ASSERT_TRUE(run_tool({"--position", "120", "--format", "png", "--background-convention",
                              name(background), "--foreground-convention", name(foreground),
                              "--output-convention", name(output), to_narrow(maps.background),
                              to_narrow(maps.foreground), path_to_utf8(tool_file)}));
        EXPECT_EQ(read_bytes(window_file), read_bytes(tool_file));
    }
}

TEST(BlendMenu, EveryChoiceAtOnceSavesTheComposeToolsFile) {
    shown_main_window shown;
    blend_maps maps(64, 32);
    maps.load_into(shown);
    move_slider(shown, 70);
    command(shown, CMD_BLEND_WHITEOUT);
    command(shown, CMD_TILEABLE_MAPS);
    command(shown, CMD_DETAIL_REPEAT_4);
    command(shown, CMD_FOREGROUND_DIRECTX);
    command(shown, CMD_OUTPUT_DIRECTX);
    ASSERT_TRUE(open_mask(shown.record, maps.mask));
    EXPECT_EQ(slider_position(shown), 70);
    const std::filesystem::path file = maps.folder.path / "window.png";
    const std::filesystem::path reference = maps.folder.path / "tool.png";
    save_from_window(shown, file);
    // The background convention is left out, so the tool's default has to match the window's for
    // the files to agree.
    ASSERT_TRUE(run_tool({"--position", "70", "--format", "png", "--method", "whiteout", "--tile",
                          "--detail-repeat", "4", "--mask", to_narrow(maps.mask),
                          "--foreground-convention", "directx", "--output-convention", "directx",
                          to_narrow(maps.background), to_narrow(maps.foreground),
                          path_to_utf8(reference)}));
    EXPECT_EQ(read_bytes(file), read_bytes(reference));
}

TEST(BlendMenu, TheLitPreviewAndTheRawCompositeShowEachMapsConvention) {
    shown_main_window shown;
    blend_maps maps;
    maps.load_into(shown);
    // Background and output are made to differ, which is what turns the composite's green when it
    // is drawn: it is held in the background's convention.
    command(shown, CMD_BACKGROUND_DIRECTX);
    command(shown, CMD_OUTPUT_OPENGL);  // the composite is shown turned to OpenGL
    const main_window& record = shown.record;
    // Raw: the composite's preview with its green inverted, the maps as they are.
    dib_canvas raw(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
    ASSERT_EQ(paint_image_window(record.composite_panel, raw.dc), 0);
    GdiFlush();
    const image_data& preview = held(shown).preview;
    const POINT origin = preview_origin(preview.width, preview.height);
    int wrong = 0;
    for (int y = 0; y < preview.height; ++y)
        for (int x = 0; x < preview.width; ++x) {
            // The composite is held as DirectX and shown as OpenGL, so a green of 200 must be
            // drawn as 55, with blue and red unchanged.
            const BYTE* p = raw.pixel(x + origin.x, y + origin.y);
            wrong += p[0] != sample_at(preview, x, y, 0) ||
                     p[1] != 255 - sample_at(preview, x, y, 1) ||
                     p[2] != sample_at(preview, x, y, 2);
        }
    EXPECT_EQ(wrong, 0);
    // Lit: each map's green read as its convention says; the composite in
    // the background's, which it is held in.
    command(shown, CMD_VIEW_LIT);
    // The foreground was left at OpenGL, so its green is not turned; the composite follows the
    // DirectX background.
    const struct {
        const image_window* panel;
        image_view preview;
        bool green_down;
    } panels[] = {{&record.background_panel, record.background_panel.preview, true},
                  {&record.foreground_panel, record.foreground_panel.preview, false},
                  {&record.composite_panel, held(shown).preview, true}};
    for (const auto& c : panels) {
        dib_canvas lit(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
        ASSERT_EQ(paint_image_window(*c.panel, lit.dc), 0);
        GdiFlush();
        const POINT at = preview_origin(c.preview.width, c.preview.height);
        int differences = 0;
        for (int y = 0; y < c.preview.height; ++y)
            for (int x = 0; x < c.preview.width; ++x) {
                const size_t i =
                    (static_cast<size_t>(y) * c.preview.width + x) * c.preview.channels;
                // The preview stores blue first, so the samples are passed from the third back to
                // the first.
                const uint8_t grey = lit_grey(c.preview.pixels[i + 2], c.preview.pixels[i + 1],
                                              c.preview.pixels[i], c.green_down, default_light());
                // Lit pixels are grey, so one byte of the canvas pixel is enough to compare.
                differences += lit.pixel(x + at.x, y + at.y)[1] != grey;
            }
        EXPECT_EQ(differences, 0) << "panel " << (c.panel - &record.background_panel);
    }
    command(shown, CMD_VIEW_LIT);
}

TEST(Mask, OpenedFromTheFileMenuItScalesTheStrengthAndShowsInTheCaptionAndTooltip) {
    shown_main_window shown;
    blend_maps maps;
    maps.load_into(shown);
    move_slider(shown, 180);
    // The mask goes in through the menu and its dialog here; the other tests call open_mask
    // directly.
    dialog_driver driver([&](HWND dialog) { type_file_name_and_accept(dialog, maps.mask); });
    command(shown, CMD_OPEN_MASK);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].caption, L"Open Image");
    EXPECT_EQ(slider_position(shown), 180);
    EXPECT_TRUE(same_image(held(shown).composite, core_composite(maps, 180, {}, true).composite));
    // Shows that the mask matters on these maps; without this the line above would also pass if
    // the mask were ignored on both sides.
    EXPECT_FALSE(same_image(held(shown).composite, core_composite(maps, 180, {}).composite));
    EXPECT_EQ(window_text(shown.record.foreground_caption), L"Masked Detail");
    EXPECT_EQ(item_state(shown, CMD_CLEAR_MASK) & MF_GRAYED, 0u);
    const std::wstring foreground_tip =
        panel_tooltip_text(shown.record, shown.record.foreground_panel);
    EXPECT_NE(foreground_tip.find(L"Strength mask: mask.png, 30 x 30"), std::wstring::npos)
        << to_narrow(foreground_tip);
    const std::wstring composite_tip =
        panel_tooltip_text(shown.record, shown.record.composite_panel);
    EXPECT_NE(composite_tip.find(L"Strength masked by mask.png"), std::wstring::npos);
    // A mask set, a method chosen: both hold, and the save is the core's.
    command(shown, CMD_BLEND_REORIENTED);
    blend_options reoriented;
    reoriented.method = blend_method::reoriented;
    const composition expected = core_composite(maps, 180, reoriented, true);
    EXPECT_TRUE(same_image(held(shown).composite, expected.composite));
    const std::filesystem::path file = maps.folder.path / "masked.png";
    const std::filesystem::path reference = maps.folder.path / "masked-tool.png";
    save_from_window(shown, file);
    ASSERT_TRUE(run_tool({"--position", "180", "--format", "png", "--method", "reoriented",
                          "--mask", to_narrow(maps.mask), to_narrow(maps.background),
                          to_narrow(maps.foreground), path_to_utf8(reference)}));
    EXPECT_EQ(read_bytes(file), read_bytes(reference));

    // Clearing takes away the mask alone: the method stays reoriented and the slider at 180, while
    // the caption, menu item and stored image return to their unmasked state.
    command(shown, CMD_CLEAR_MASK);
    EXPECT_TRUE(same_image(held(shown).composite, core_composite(maps, 180, reoriented).composite));
    EXPECT_EQ(window_text(shown.record.foreground_caption), L"Foreground Map");
    EXPECT_NE(item_state(shown, CMD_CLEAR_MASK) & MF_GRAYED, 0u);
    EXPECT_FALSE(has_image(shown.record.mask));
}

TEST(Mask, AFileThatCannotBeReadIsReportedAndTheMaskStaysAsItWas) {
    shown_main_window shown;
    blend_maps maps;
    maps.load_into(shown);
    ASSERT_TRUE(open_mask(shown.record, maps.mask));
    // A copy, because held() would show whatever composite the window has after the failed
    // attempt.
    const image_data before = copy_image(held(shown).composite);
    const std::filesystem::path broken = maps.folder.path / "broken.png";
    { std::ofstream(broken, std::ios::binary) << "not an image"; }
    dialog_driver driver(press_ok);
    EXPECT_FALSE(open_mask(shown.record, broken.wstring()));
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_NE(driver.seen()[0].text.find(L"broken.png"), std::wstring::npos);
    // Name, composite and caption must still agree on the old mask, so a failed read may not have
    // changed one of them on the way.
    EXPECT_EQ(shown.record.mask_name, L"mask.png");
    EXPECT_TRUE(same_image(held(shown).composite, before));
    EXPECT_EQ(window_text(shown.record.foreground_caption), L"Masked Detail");
}

TEST(Mask, BothCaptionsFitBeforeTheSlider) {
    shown_main_window shown;
    HDC dc = GetDC(shown.record.foreground_caption);
    // A device context from GetDC starts with the system font, so the caption's font is selected
    // before measuring, or the widths would be those of another font.
    const HGDIOBJ previous = SelectObject(dc, shown.record.caption_fonts[1].get());
    SIZE extent = {};
    for (const wchar_t* text : {L"Foreground Map", L"Masked Detail"}) {
        SIZE text_extent = {};
        GetTextExtentPoint32W(dc, text, lstrlenW(text), &text_extent);
        extent.cx = std::max(extent.cx, text_extent.cx);
    }
    // The font belongs to the window, so the old object goes back before the context is released.
    SelectObject(dc, previous);
    ReleaseDC(shown.record.foreground_caption, dc);
    RECT caption = {}, slider = {};
    // Both rectangles are in screen coordinates, so caption.left plus a text width can be set
    // against slider.left.
    GetWindowRect(shown.record.foreground_caption, &caption);
    GetWindowRect(shown.record.slider, &slider);
    // A failed measurement would leave 0 and let the next check pass.
    EXPECT_GT(extent.cx, 0);
    EXPECT_LE(caption.left + extent.cx, slider.left);
}

}  // namespace
