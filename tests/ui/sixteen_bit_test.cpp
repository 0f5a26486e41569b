// Maps of 16-bit samples in the window: opened through the dialog and by a
// drop at their depth, shown through 8-bit previews, and saved as the compose
// tool writes them: a 16-bit PNG, a DDS whose blocks come from the 16-bit
// composite, or an 8-bit file of the other formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/composition.h"
#include "io/encode/dds/dds_encoder.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/reference/stb_resampler16_reference.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"

using namespace quillfen;

namespace {

// A Photoshop file of `image`'s 16-bit samples (3 channels), in planes.
std::string photoshop_file(const image_data& image) {
    // Goes through the interleaved samples once per channel, so all of the first channel comes
    // before the second. Each sample is written high byte first, as 0x1234 becomes 0x12, 0x34. The
    // 20 by 24 map with 3 channels gives 20 * 24 * 3 * 2 = 2880 bytes.
    std::string planes;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (int c = 0; c < image.channels; ++c) {
        for (size_t i = 0; i < pixels; ++i) {
            const uint16_t sample = samples16(image)[i * image.channels + c];
            planes += static_cast<char>(sample >> 8);
            planes += static_cast<char>(sample & 0xFF);
        }
    }
    return build_psd(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                     image.channels, 16, 0, planes);
}

// The folder is declared first because the path members are initialised from it, and members are
// initialised in order of declaration. The constructor then writes the files: a 16-bit PNG, a
// 16-bit PSD and an 8-bit PNG. Their sizes all differ, so a mix-up of maps shows in the
// comparisons.
struct deep_maps {
    temp_folder folder;
    std::wstring background = (folder.path / L"base16.png").wstring();
    std::wstring foreground = (folder.path / L"detail16.psd").wstring();
    std::wstring shallow_background = (folder.path / L"base8.png").wstring();
    deep_maps() {
        write_png(background, make_random_image16(48, 36, 3, 51));
        write_file_bytes(folder.path / L"detail16.psd",
                         photoshop_file(make_random_image16(20, 24, 3, 52)));
        write_png(shallow_background, make_random_image(40, 30, 3, 53));
    }
};

// The preview a 16-bit map must show (display order): its 16-bit resample to
// the fitted size by stb's uint16 path, each sample rounded to the nearest
// byte, red and blue exchanged.
image_data expected_preview16(const image_data& source) {
    const preview_extent size = fitted_preview_extent(source.width, source.height);
    const image16_data resampled = resample16_with_stb(
        image16_view{source.width, source.height, source.channels, samples16(source)}, size.width,
        size.height);
    image_data preview = allocate_image(size.width, size.height, source.channels);
    // Adding 32767 before dividing rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662
    // / 65535 = 1, and 65535 gives 255. The largest sum, 16744192, fits the 32-bit type.
    for (size_t i = 0; i < resampled.samples.size(); ++i)
        preview.pixels[i] =
            static_cast<uint8_t>((uint32_t{resampled.samples[i]} * 255 + 32767) / 65535);
    swap_red_blue(preview);
    return preview;
}

// True when painting the panel draws `preview` (display order) pixel for
// pixel where the preview lies.
bool paints(const image_window& panel, const image_data& preview) {
    // The canvas starts in a colour of three different, nonzero values, so a pixel left unpainted
    // or with its channels exchanged is unlikely to match by chance.
    dib_canvas canvas(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
    // A missing preview or a nonzero result from painting counts as not painted. Without the first
    // check an empty preview would pass, as the loops would compare nothing.
    if (!has_image(preview) || paint_image_window(panel, canvas.dc) != 0) return false;
    // GDI may batch its drawing, so it has to be flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    // A preview smaller than the square is placed at an offset. Only the pixels it covers are
    // compared; the area around it is not looked at.
    const POINT origin = preview_origin(preview.width, preview.height);
    for (int y = 0; y < preview.height; ++y)
        for (int x = 0; x < preview.width; ++x)
            for (int k = 0; k < 3; ++k)
                if (canvas.pixel(x + origin.x, y + origin.y)[k] != sample_at(preview, x, y, k))
                    return false;
    return true;
}

// TBM_SETPOS moves the thumb without telling the parent window, so the scroll message a user's
// drag would cause is sent by hand, with the position in the high word.
void move_slider(const shown_main_window& shown, int position) {
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, position);
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(shown.record.slider));
}

void open_through_dialog(const shown_main_window& shown, int command, const std::wstring& path) {
    // Must exist before the command is sent, because SendMessageW does not return until the file
    // dialog has been closed. Exactly one dialog may appear; a second would be an error message
    // about the file.
    dialog_driver driver([&](HWND dialog) { type_file_name_and_accept(dialog, path); });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].caption, L"Open Image");
}

// Runs the compose tool's program on `arguments`; its exit code.
DWORD run_compose_tool(const std::wstring& arguments) {
    // The program's path is quoted because it may contain spaces. The caller has to quote its own
    // paths, for which in_quotes serves.
    std::wstring command_line = L"\"" +
                                std::filesystem::path(QUILLFEN_COMPOSE).make_preferred().wstring() +
                                L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. If the program cannot be started, 9999 stands in for an exit code and fails the
    // caller's comparison with 0.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process))
        return 9999;
    // Waits at most two minutes. If the tool is still running then, the code read below is
    // STILL_ACTIVE (259), which is not 0 either.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 9999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

std::wstring in_quotes(const std::wstring& path) { return L"\"" + path + L"\""; }

TEST(SixteenBitMaps, OpenThroughTheDialogAndByADropAtTheirDepthWithEightBitPreviews) {
    shown_main_window shown;
    deep_maps maps;
    main_window& record = shown.record;
    open_through_dialog(shown, CMD_OPEN_BACKGROUND, maps.background);
    // The foreground goes in by a drop on its panel's own window, so the two ways of opening are
    // each tried once, with a PNG and with a PSD.
    send_drop(record.foreground_panel.own, {maps.foreground});
    const struct {
        const image_window& panel;
        const std::wstring& path;
    } cases[] = {{record.background_panel, maps.background},
                 {record.foreground_panel, maps.foreground}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.path).filename().string());
        // Loaded again from the file, independently of the window. The depth is asserted first
        // because expected_preview16 reads the samples as 16-bit ones.
        const image_data expected = load_image(c.path).image;
        ASSERT_EQ(expected.depth, 16);
        // first_difference describes the first mismatch; an empty string means the images are
        // equal.
        EXPECT_EQ(first_difference(c.panel.source, expected), "");
        const image_data preview = expected_preview16(expected);
        EXPECT_EQ(first_difference(c.panel.preview, preview), "");
        EXPECT_TRUE(paints(c.panel, preview));
        EXPECT_NE(panel_tooltip_text(record, c.panel).find(L"), 16 bits a channel"),
                  std::wstring::npos);
    }
    // Both maps of 16 bits: the composite has 16, its preview 8.
    const composition expected =
        compose(load_image(maps.background).image, load_image(maps.foreground).image, 256,
                usable_core_count());
    const composition& held = composite_of(record.composer);
    EXPECT_EQ(held.composite.depth, 16);
    EXPECT_EQ(first_difference(held.composite, expected.composite), "");
    EXPECT_EQ(first_difference(held.preview, expected.preview), "");
    EXPECT_TRUE(paints(record.composite_panel, held.preview));
    EXPECT_NE(panel_tooltip_text(record, record.composite_panel).find(L"16 bits a channel"),
              std::wstring::npos);
}

// Save Merged writes what the compose tool writes for the same maps and
// position in the chosen format: a 16-bit PNG, a DDS of the 16-bit
// composite's blocks, else an 8-bit file made from the 16-bit blend. The composite held and shown
// stays the 16-bit one.
TEST(SixteenBitMaps, SaveMergedWritesTheComposeToolsFileInEveryFormat) {
    shown_main_window shown;
    deep_maps maps;
    main_window& record = shown.record;
    ASSERT_TRUE(
        load_into_panel(record.background_panel, maps.background, record.background_panel.own));
    ASSERT_TRUE(
        load_into_panel(record.foreground_panel, maps.foreground, record.foreground_panel.own));
    // Has to be the same number as in the tool's --position argument below, or the two files would
    // differ.
    move_slider(shown, 77);
    // Opened before the first save, so that the loop can check after each one that this window
    // still shows the composite held.
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_VIEW_ACTUAL_PIXELS, 0), 0);
    ASSERT_NE(record.actual.window, nullptr);
    // Real copies, because composite_of returns a reference to the composer's own result, and a
    // save that changed it would change the expectation along with it.
    const image_data composite_before = copy_image(composite_of(record.composer).composite);
    const image_data preview_before = copy_image(composite_of(record.composer).preview);
    // The filter numbers count from 1 in the order of the dialog's list, where the bitmap comes
    // before the PNG. PNG is the one format here that keeps 16 bits in the file.
    const struct {
        int filter;
        const wchar_t* name;
        int depth;  // of the file's samples
    } cases[] = {{2, L"window.png", 16},
                 {1, L"window.bmp", 8},
                 {3, L"window.jpg", 8},
                 {4, L"window.tga", 8},
                 {5, L"window.dds", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.name).string());
        const std::filesystem::path saved = maps.folder.path / c.name;
        // A new driver for each format, so the count of dialogs seen starts again at zero. The
        // filter is chosen before the name is typed and accepted, since accepting closes the
        // dialog.
        dialog_driver driver([&](HWND dialog) {
            choose_filter(dialog, c.filter);
            type_file_name_and_accept(dialog, saved.wstring());
        });
        SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
        ASSERT_EQ(driver.seen().size(), 1u) << "no failure is reported";
        // Takes the extension from the window's file, as in tool.png beside window.png. The tool
        // is told the format in no other way, and the differing stem keeps it from overwriting the
        // file under test.
        const std::filesystem::path tool_file =
            maps.folder.path / (L"tool" + std::filesystem::path(c.name).extension().wstring());
        ASSERT_EQ(
            run_compose_tool(L"--position 77 " + in_quotes(maps.background) + L" " +
                             in_quotes(maps.foreground) + L" " + in_quotes(tool_file.wstring())),
            0u);
        const std::string written = read_file_bytes(saved);
        // Two empty files would also compare equal, so emptiness is ruled out separately.
        EXPECT_FALSE(written.empty());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files' binary
        // contents.
        EXPECT_TRUE(written == read_file_bytes(tool_file)) << "the window's file is the tool's";
        EXPECT_EQ(load_image_from_memory(written).image.depth, c.depth == 16 ? 16 : 8);
        if (std::filesystem::path(c.name).extension() == ".dds") {
            // Encoding the composite copied before the saves must give the same bytes, which shows
            // that the blocks are not made from a version first reduced to 8 bits.
            EXPECT_TRUE(written == encode_dds(composite_before, usable_core_count()))
                << "the DDS blocks are the 16-bit composite's";
        }

        // Checked after each format, so a save that replaced the held composite with its 8-bit
        // version is reported under the format that did it.
        const composition& held = composite_of(record.composer);
        EXPECT_EQ(first_difference(held.composite, composite_before), "");
        EXPECT_EQ(first_difference(held.preview, preview_before), "");
        EXPECT_TRUE(paints(record.composite_panel, held.preview));
        EXPECT_EQ(record.actual.composite.pixels, held.composite.pixels)
            << "the actual-pixels window shows the composite held";
    }
}

// A 16-bit detail on an 8-bit base composes at 8 bits: its PNG is an 8-bit one.
TEST(SixteenBitMaps, AnEightBitBackgroundGivesAnEightBitPng) {
    shown_main_window shown;
    deep_maps maps;
    main_window& record = shown.record;
    ASSERT_TRUE(load_into_panel(record.background_panel, maps.shallow_background,
                                record.background_panel.own));
    ASSERT_TRUE(
        load_into_panel(record.foreground_panel, maps.foreground, record.foreground_panel.own));
    // The background's depth decides, even though the foreground loaded here has 16 bits.
    EXPECT_EQ(composite_of(record.composer).composite.depth, 8);
    const std::filesystem::path saved = maps.folder.path / L"shallow.png";
    dialog_driver driver([&](HWND dialog) {
        // Filter 2 is the PNG entry, the same one that gives a 16-bit file when both maps have 16
        // bits.
        choose_filter(dialog, 2);
        type_file_name_and_accept(dialog, saved.wstring());
    });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    const std::filesystem::path tool_file = maps.folder.path / L"tool-shallow.png";
    // No position is passed and the slider has not been touched, so the files can match only while
    // the window and the tool start from the same default.
    ASSERT_EQ(run_compose_tool(in_quotes(maps.shallow_background) + L" " +
                               in_quotes(maps.foreground) + L" " + in_quotes(tool_file.wstring())),
              0u);
    const std::string written = read_file_bytes(saved);
    EXPECT_TRUE(written == read_file_bytes(tool_file));
    // Decoded again because equal bytes show only that the window and the tool agree, not which
    // depth they wrote.
    EXPECT_EQ(load_image_from_memory(written).image.depth, 8);
}

}  // namespace
