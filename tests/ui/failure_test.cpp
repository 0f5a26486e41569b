// What the user is told when a file cannot be read or written, or a composite
// cannot be made, and that nothing already shown is lost.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/composition.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"

using namespace quillfen;

namespace {

bool contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// What a panel holds, to check that a failure left it alone.
struct panel_snapshot {
    explicit panel_snapshot(const image_window& panel)
        : pixels(panel.source.pixels),
          preview(panel.preview.pixels),
          bitmap(panel.bitmap.get()),
          copy(copy_image(panel.source)) {}
    bool unchanged(const image_window& panel) const {
        return panel.source.pixels == pixels && panel.preview.pixels == preview &&
               panel.bitmap.get() == bitmap && same_image(panel.source, copy);
    }
    const uint8_t* pixels;
    const uint8_t* preview;
    const Gdiplus::Bitmap* bitmap;
    image_data copy;
};

// What the window's composite is, to check that a failure left it alone.
struct composite_snapshot {
    explicit composite_snapshot(const shown_main_window& shown)
        : panel(shown.record.composite_panel),
          held(composite_of(shown.record.composer)),
          pixels(held.composite.pixels),
          preview(held.preview.pixels),
          bitmap(panel.bitmap.get()),
          copy(copy_image(held.composite)) {}
    bool unchanged() const {
        return held.composite.pixels == pixels && held.preview.pixels == preview &&
               panel.bitmap.get() == bitmap && bitmap != nullptr &&
               same_image(held.composite, copy);
    }
    const image_window& panel;
    const composition& held;
    const uint8_t* pixels;
    const uint8_t* preview;
    const Gdiplus::Bitmap* bitmap;
    image_data copy;
};

struct loaded_window {
    shown_main_window shown;
    temp_folder folder;
    std::wstring background = write_map(folder, L"base.png", 40, 30, 3, 41);
    std::wstring foreground = write_map(folder, L"detail.png", 40, 30, 3, 42);
    loaded_window() {
        load_into_panel(shown.record.background_panel, background,
                        shown.record.background_panel.own);
        load_into_panel(shown.record.foreground_panel, foreground,
                        shown.record.foreground_panel.own);
    }
};

TEST(FailureText, NamesTheActionAndTheFileAndGivesTheReasonAsASentence) {
    EXPECT_EQ(file_failure_text(L"open", L"C:\\maps\\a.png", "the file is truncated"),
              L"Could not open \"C:\\maps\\a.png\".\n\nThe file is truncated.");
    EXPECT_EQ(file_failure_text(L"save", L"b.tga", "no space left."),
              L"Could not save \"b.tga\".\n\nNo space left.");
    EXPECT_EQ(file_failure_text(L"open", L"c", ""),
              L"Could not open \"c\".\n\nThe reason is unknown.");
}

TEST(FailedLoad, ReportsTheFileAndKeepsThePanelAndTheComposite) {
    loaded_window window;
    const struct {
        const wchar_t* name;
        std::string bytes;
    } bad_files[] = {
        {L"empty.png", ""},
        {L"text.png", "these are not the pixels you are looking for"},
        {L"truncated.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10", 20)},
    };
    for (const auto& bad : bad_files) {
        for (image_window* panel :
             {&window.shown.record.background_panel, &window.shown.record.foreground_panel}) {
            SCOPED_TRACE(std::filesystem::path(bad.name).string());
            const std::filesystem::path file = window.folder.path / bad.name;
            write_file_bytes(file, bad.bytes);
            panel_snapshot before(*panel);
            composite_snapshot composite_before(window.shown);
            dialog_driver driver([](HWND dialog) { press_ok(dialog); });
            send_drop(panel->own, {file.wstring()});
            ASSERT_EQ(driver.seen().size(), 1u) << "one message box";
            EXPECT_EQ(driver.seen()[0].caption, L"Quillfen");
            EXPECT_TRUE(contains(driver.seen()[0].text, L"Could not open"));
            EXPECT_TRUE(contains(driver.seen()[0].text, file.wstring()));
            EXPECT_TRUE(before.unchanged(*panel));
            EXPECT_TRUE(composite_before.unchanged());
            EXPECT_EQ(save_merged_state(window.shown.window()), 0u);
        }
    }
}

TEST(FailedLoad, ThroughTheOpenDialogReportsAndLeavesAnEmptyPanelEmpty) {
    shown_main_window shown;
    temp_folder folder;
    const std::filesystem::path file = folder.path / L"not an image.tga";
    write_file_bytes(file, "plain text");
    dialog_driver driver([&](HWND dialog) {
        if (GetDlgItem(dialog, 0x47c) != nullptr) {
            type_file_name_and_accept(dialog, file.wstring());
        } else {
            press_ok(dialog);
        }
    });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_OPEN_FOREGROUND, 0), 0);
    ASSERT_EQ(driver.seen().size(), 2u) << "the open dialog, then the message";
    EXPECT_TRUE(contains(driver.seen()[1].text, file.wstring()));
    EXPECT_FALSE(shown.record.foreground_panel.bitmap);
    EXPECT_FALSE(has_image(shown.record.foreground_panel.source));
    EXPECT_FALSE(shown.record.composite_panel.bitmap);
    EXPECT_FALSE(has_image(composite_of(shown.record.composer).composite));
}

// A damaged file is refused with a message that says it is damaged, whether it
// comes through the open dialog (which takes any content, here a PIC file the
// decoder alone would crash on) or is dropped (a PNG with a flipped bit).
TEST(FailedLoad, ADamagedFileIsReportedAsDamaged) {
    loaded_window window;
    std::string flipped_png = build_png(2, 1, 8, 2, std::string(6, '\x40'), 6);
    flipped_png.at(17) = static_cast<char>(flipped_png.at(17) ^ 0x10);
    const struct {
        const wchar_t* name;
        std::string bytes;
        bool by_dialog;
        const wchar_t* reason;
    } damaged_files[] = {
        {L"run past its row.pic", build_pic(2, 1, 2, 0xE0, "\x05\x01\x02\x03"), true,
         L"The file is damaged: a PIC run passes its row."},
        {L"unknown packet.pic", build_pic(2, 1, 7, 0xE0, "\x01\x02\x03\x04\x05\x06"), true,
         L"The file is damaged: a PIC packet has an unknown kind."},
        {L"flipped bit.png", flipped_png, false,
         L"The file is damaged: the checksum of its IHDR chunk does not match."},
    };
    for (const auto& damaged : damaged_files) {
        SCOPED_TRACE(std::filesystem::path(damaged.name).string());
        const std::filesystem::path file = window.folder.path / damaged.name;
        write_file_bytes(file, damaged.bytes);
        panel_snapshot before(window.shown.record.foreground_panel);
        panel_snapshot composite_before(window.shown.record.composite_panel);
        dialog_driver driver([&](HWND dialog) {
            if (GetDlgItem(dialog, 0x47c) != nullptr) {
                type_file_name_and_accept(dialog, file.wstring());
            } else {
                press_ok(dialog);
            }
        });
        if (damaged.by_dialog) {
            SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_OPEN_FOREGROUND, 0), 0);
        } else {
            send_drop(window.shown.record.foreground_panel.own, {file.wstring()});
        }
        ASSERT_EQ(driver.seen().size(), damaged.by_dialog ? 2u : 1u);
        const std::wstring& text = driver.seen().back().text;
        EXPECT_EQ(driver.seen().back().caption, L"Quillfen");
        EXPECT_TRUE(contains(text, L"Could not open")) << to_narrow(text);
        EXPECT_TRUE(contains(text, file.wstring())) << to_narrow(text);
        EXPECT_TRUE(contains(text, damaged.reason)) << to_narrow(text);
        EXPECT_TRUE(before.unchanged(window.shown.record.foreground_panel));
        EXPECT_TRUE(composite_before.unchanged(window.shown.record.composite_panel));
    }
}

TEST(FailedLoad, AMissingFileIsReported) {
    loaded_window window;
    panel_snapshot before(window.shown.record.background_panel);
    dialog_driver driver([](HWND dialog) { press_ok(dialog); });
    const std::wstring missing = (window.folder.path / L"gone.png").wstring();
    EXPECT_FALSE(load_into_panel(window.shown.record.background_panel, missing,
                                 window.shown.record.background_panel.own));
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_TRUE(contains(driver.seen()[0].text, missing));
    EXPECT_TRUE(before.unchanged(window.shown.record.background_panel));
}

TEST(FailedSave, ReportsTheFileWritesNothingAndKeepsTheComposite) {
    loaded_window window;
    composite_snapshot composite_before(window.shown);
    // A folder that exists but where no file can be made, even by root.
    const std::wstring target = L"Z:\\proc\\quillfen-composite.png";
    dialog_driver driver([&](HWND dialog) {
        if (GetDlgItem(dialog, 0x47c) != nullptr) {
            choose_filter(dialog, 2);
            type_file_name_and_accept(dialog, target);
        } else {
            press_ok(dialog);
        }
    });
    SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    ASSERT_EQ(driver.seen().size(), 2u) << "the save dialog, then the message";
    EXPECT_EQ(driver.seen()[1].caption, L"Quillfen");
    EXPECT_TRUE(contains(driver.seen()[1].text, L"Could not save"));
    EXPECT_TRUE(contains(driver.seen()[1].text, target));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(composite_before.unchanged());
    EXPECT_EQ(save_merged_state(window.shown.window()), 0u);
}

TEST(SuccessfulSave, SaysNothing) {
    loaded_window window;
    const std::filesystem::path file = window.folder.path / L"fine.tga";
    dialog_driver driver([&](HWND dialog) { type_file_name_and_accept(dialog, file.wstring()); });
    SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    pump_messages();
    EXPECT_EQ(driver.seen().size(), 1u) << "the save dialog only";
    EXPECT_TRUE(std::filesystem::exists(file));
}

void move_slider(const shown_main_window& shown, int position) {
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, position);
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(shown.record.slider));
}

// Maps that cannot be composed: said once when they are set, not again for
// every notification of a drag over them, and again once when a map is set
// again. Memory running out takes the same road: the compositor returns the
// failure as new once for a pair of maps.
TEST(FailedComposition, IsSaidOnceForAPairOfMapsAndKeepsThePreviousCompositeShownAndSaveable) {
    loaded_window window;
    composite_snapshot composite_before(window.shown);
    // The compositor refuses a two-channel map, which the loader never gives
    // (it widens grey images): it stands here for maps that cannot be composed.
    image_data unusable = make_random_image(40, 30, 2, 43);
    std::swap(window.shown.record.background_panel.source, unusable);

    dialog_driver driver([](HWND dialog) { press_ok(dialog); });
    // As a panel does after a load.
    SendMessageW(window.shown.window(), WM_IMAGE_LOADED, 0, 0);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].caption, L"Quillfen");
    EXPECT_TRUE(contains(driver.seen()[0].text, L"cannot be composed"));
    EXPECT_TRUE(contains(driver.seen()[0].text, L"3 or 4 channels"));
    EXPECT_TRUE(contains(driver.seen()[0].text, L"previous composite is kept"));

    // The notifications a drag sends, then a drag with the mouse. (The first
    // part fails cleanly where each notification opens a box; under a real drag
    // every box takes the mouse capture, which ends the drag with another
    // notification, and so on.)
    for (int position : {200, 150, 100, 50}) {
        SendMessageW(window.shown.record.slider, TBM_SETPOS, TRUE, position);
        SendMessageW(window.shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                     reinterpret_cast<LPARAM>(window.shown.record.slider));
    }
    for (WORD code : {WORD{TB_THUMBPOSITION}, WORD{TB_ENDTRACK}, WORD{TB_ENDTRACK}}) {
        SendMessageW(window.shown.window(), WM_HSCROLL, MAKEWPARAM(code, 50),
                     reinterpret_cast<LPARAM>(window.shown.record.slider));
    }
    ASSERT_EQ(driver.seen().size(), 1u) << "no message for the notifications of a drag";
    drag_slider_thumb(window.shown, 5, 20);
    EXPECT_GT(SendMessageW(window.shown.record.slider, TBM_GETPOS, 0, 0), 50) << "dragged";
    move_slider(window.shown, 10);
    pump_messages();
    EXPECT_EQ(driver.seen().size(), 1u) << "no message for the drag";
    EXPECT_TRUE(composite_before.unchanged());
    EXPECT_EQ(save_merged_state(window.shown.window()), 0u);

    // The kept composite is still what Save Merged writes.
    const std::filesystem::path file = window.folder.path / L"kept.png";
    {
        dialog_driver saver([&](HWND dialog) {
            choose_filter(dialog, 2);
            type_file_name_and_accept(dialog, file.wstring());
        });
        SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    }
    EXPECT_EQ(read_file_bytes(file),
              encode_image(composite_before.copy, save_format::png, usable_core_count()));

    {
        // A map set again is a new pair: said once more.
        dialog_driver again([](HWND dialog) { press_ok(dialog); });
        SendMessageW(window.shown.window(), WM_IMAGE_LOADED, 0, 0);
        move_slider(window.shown, 40);
        EXPECT_EQ(again.seen().size(), 1u);
    }

    // Usable maps compose again, without a word.
    std::swap(window.shown.record.background_panel.source, unusable);
    release_image(unusable);
    {
        dialog_driver quiet([](HWND dialog) { press_ok(dialog); });
        SendMessageW(window.shown.window(), WM_IMAGE_LOADED, 0, 0);
        EXPECT_TRUE(quiet.seen().empty());
    }
    composition expected =
        compose(window.shown.record.background_panel.source,
                window.shown.record.foreground_panel.source, 40, usable_core_count());
    EXPECT_TRUE(
        same_image(composite_of(window.shown.record.composer).composite, expected.composite));
}

}  // namespace
