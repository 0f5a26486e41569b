// The composite: rebuilt from both maps on every load and slider notification,
// and written through the File menu's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/composition.h"
#include "core/resampler.h"
#include "core/side_thread.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"

using namespace quillfen;

namespace {

// compose(, usable_core_count()) of the two files as decoded, at `position`.
composition expected_composite(const std::wstring& background, const std::wstring& foreground,
                               int position) {
    // Both files are decoded again here rather than taken from the panels, so a window that
    // altered its own sources would not match.
    image_data b = load_image(background).image;
    image_data f = load_image(foreground).image;
    // Background first: the result takes its size and channel count from that argument. The
    // position runs from 0 to 256, the latter being where the slider starts.
    composition result = compose(b, f, position, usable_core_count());
    return result;
}

// True when painting the panel draws `preview` (display order) pixel for
// pixel, centred in the panel, and nothing beside it.
bool shows_pixels(const image_window& panel, const image_data& preview) {
    // The canvas starts in a colour the panel is not expected to draw. Its bytes lie in B, G, R
    // order, so RGB(1, 2, 3) reads back as 3, 2, 1, which is 3 - k for byte k.
    dib_canvas canvas(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
    // An empty preview fails at once instead of passing on an untouched canvas, and so does a
    // non-zero result from the paint.
    if (!has_image(preview) || paint_image_window(panel, canvas.dc) != 0) return false;
    // GDI may hold drawing calls back in a batch; they must be carried out before the canvas
    // memory is read directly.
    GdiFlush();
    const POINT origin = preview_origin(preview.width, preview.height);
    for (int y = 0; y < PREVIEW_SIZE; ++y) {
        for (int x = 0; x < PREVIEW_SIZE; ++x) {
            const BYTE* drawn = canvas.pixel(x, y);
            // Canvas coordinates become preview coordinates, negative to the left of the preview
            // or above it.
            const int px = x - origin.x;
            const int py = y - origin.y;
            const bool inside = px >= 0 && py >= 0 && px < preview.width && py < preview.height;
            for (int k = 0; k < 3; ++k) {
                // Outside the preview the fill must have survived, so painting the margins as well
                // counts as a failure.
                const int expected = inside ? sample_at(preview, px, py, k) : 3 - k;
                if (drawn[k] != expected) return false;
            }
        }
    }
    return true;
}

// The composite the window holds, which Save Merged writes.
const composition& held(const shown_main_window& shown) {
    // This is a reference to what the composer holds now, and a later rebuild changes what it
    // shows. A test that needs the old pixels takes a copy first.
    return composite_of(shown.record.composer);
}

// The window shows and holds compose(, usable_core_count()) of the two files at `position`.
bool composite_is(const shown_main_window& shown, const std::wstring& background,
                  const std::wstring& foreground, int position) {
    composition expected = expected_composite(background, foreground, position);
    // The bitmap is tested first because && stops there when nothing has been built. Then the full
    // composite, its preview and the pixels really painted are compared, so a correct composite
    // with a stale picture still fails.
    const composition& composite = held(shown);
    // The bitmap drawn is the one over the preview held.
    const bool same = shown.record.composite_panel.bitmap &&
                      same_image(composite.composite, expected.composite) &&
                      same_image(composite.preview, expected.preview) &&
                      shows_pixels(shown.record.composite_panel, composite.preview);
    return same;
}

// Does by hand what the trackbar does after a user's move. Both messages are sent, not posted, so
// the window has handled the move when this returns and callers can check at once.
void move_slider(const shown_main_window& shown, int position) {
    // Setting the position from code moves the thumb but does not notify the parent window, hence
    // the WM_HSCROLL that follows.
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, position);
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(shown.record.slider));
}

// A fresh folder with a 48 x 36 background of three channels and a 20 x 24 foreground of four.
struct two_maps {
    // Members are initialised in the order they are declared, so the folder has to stand before
    // the two paths whose initialisers write into it. It is also destroyed after them.
    temp_folder folder;
    // Of different sizes and channel counts, so the foreground is resampled.
    std::wstring background = write_map(folder, L"base.png", 48, 36, 3, 21);
    std::wstring foreground = write_map(folder, L"detail.png", 20, 24, 4, 22);
};

// Loads both maps into the window's panels, background first.
void load_both(shown_main_window& shown, const two_maps& maps) {
    // ASSERT_TRUE returns from this helper only: after a failed background load the foreground is
    // not tried, while the calling test goes on with the failure recorded.
    ASSERT_TRUE(load_into_panel(shown.record.background_panel, maps.background,
                                shown.record.background_panel.own));
    // The second load completes the pair, so the first composite is built during this call.
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, maps.foreground,
                                shown.record.foreground_panel.own));
}

TEST(Composite, IsBuiltOnceBothMapsAreLoadedAndEnablesSaveMerged) {
    shown_main_window shown;
    two_maps maps;
    ASSERT_TRUE(load_into_panel(shown.record.background_panel, maps.background,
                                shown.record.background_panel.own));
    // One map is not enough: there must be no picture yet, and the menu item must still be
    // disabled.
    EXPECT_FALSE(shown.record.composite_panel.bitmap);
    EXPECT_EQ(save_merged_state(shown.window()), static_cast<UINT>(MF_DISABLED));
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, maps.foreground,
                                shown.record.foreground_panel.own));
    // Built inside the load: WM_IMAGE_LOADED is sent, not posted.
    EXPECT_TRUE(composite_is(shown, maps.background, maps.foreground, 256));
    // The result is 48 x 36 with three channels, as the background is. The 20 x 24 foreground is
    // fitted to it, and its fourth channel does not widen the result.
    EXPECT_EQ(held(shown).composite.width, 48);
    EXPECT_EQ(held(shown).composite.height, 36);
    EXPECT_EQ(held(shown).composite.channels, 3);
    // A state of 0 is MF_ENABLED: neither greyed nor disabled.
    EXPECT_EQ(save_merged_state(shown.window()), 0u);
    // Three channels are shown through a 24-bit bitmap. A four-channel background gives a 32-bit
    // one, as a later test checks.
    EXPECT_EQ(shown.record.composite_panel.bitmap->GetPixelFormat(), PixelFormat24bppRGB);
}

TEST(Composite, FollowsEverySliderNotificationFromTheDecodedSources) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    // Back and forth: nothing accumulates between rebuilds, and each move
    // shows a new composite (the blocks may be written over in place).
    for (int position : {0, 1, 128, 200, 255, 256, 128, 0}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        // A deep copy is needed because held() refers to the very pixels that the move may
        // overwrite; comparing through the reference would compare the new composite with itself.
        image_data before = copy_image(held(shown).composite);
        move_slider(shown, position);
        // Neighbouring positions in the list differ, and the first, 0, differs from the starting
        // 256, so a rebuild has to change something every time. The step from 0 to 1 is the
        // smallest that must still show.
        EXPECT_FALSE(same_image(held(shown).composite, before)) << "rebuilt";
        EXPECT_TRUE(composite_is(shown, maps.background, maps.foreground, position));
    }
    // The label must have followed to the last position in the list, 0.
    EXPECT_EQ(window_text(shown.record.percent_label), L"0%");
}

TEST(Composite, KeyboardMovesOfTheSliderRebuildAtTheNewPosition) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    SetFocus(shown.record.slider);
    // The key goes to the trackbar itself, which moves its thumb and notifies the main window.
    // Unlike move_slider, this covers the control's own notifications.
    SendMessageW(shown.record.slider, WM_KEYDOWN, VK_LEFT, 0);
    // Bits 30 and 31 of the last parameter say that the key was down and is now being released, as
    // in a real WM_KEYUP.
    SendMessageW(shown.record.slider, WM_KEYUP, VK_LEFT, 0xC0000000);
    // Page Up moves by a page where Left moves by a single step.
    SendMessageW(shown.record.slider, WM_KEYDOWN, VK_PRIOR, 0);
    SendMessageW(shown.record.slider, WM_KEYUP, VK_PRIOR, 0xC0000000);
    // The position is asked of the control, so the test does not depend on the size of a page.
    const int position = static_cast<int>(SendMessageW(shown.record.slider, TBM_GETPOS, 0, 0));
    // Left alone takes the slider from 256 to 255, so only a value below 255 shows that Page Up
    // worked as well.
    EXPECT_LT(position, 255);
    EXPECT_TRUE(composite_is(shown, maps.background, maps.foreground, position));
    EXPECT_EQ(window_text(shown.record.percent_label), percent_text(position));
}

// Samples of `preview`'s place on the panel's screen (the client area, 382
// square inside the border) that are not the preview's.
int preview_pixels_not_on_screen(HWND panel, const image_data& preview) {
    // The panel's visible area is what can be read back from the screen. The loops below stop at
    // its edge so that a preview reaching further is not read outside the canvas.
    constexpr int client = 382;
    dib_canvas screen(client, client, RGB(1, 2, 3));
    // Reads what is really on the screen, which shows_pixels cannot tell: that function asks the
    // panel to paint afresh into a canvas of its own.
    copy_from_screen(panel, screen);
    const POINT origin = preview_origin(preview.width, preview.height);
    // Counts samples, not pixels: each comparison adds 0 or 1, so a pixel wrong in all three
    // colours adds 3.
    int wrong = 0;
    for (int y = 0; y < preview.height && y + origin.y < client; ++y)
        for (int x = 0; x < preview.width && x + origin.x < client; ++x)
            for (int k = 0; k < 3; ++k)
                wrong += screen.pixel(x + origin.x, y + origin.y)[k] != sample_at(preview, x, y, k);
    return wrong;
}

TEST(Composite, KeysAndDragsOnTheTrackbarShowTheCompositeAndTheThumbWhenTheyReturn) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    // Paints still waiting from the showing and the loads are done first. Otherwise the checks for
    // waiting paints below could report those instead of what the input caused.
    pump_messages();
    const HWND slider = shown.record.slider;
    // The composite is made beside the trackbar's own handling of its input,
    // which moves and paints the thumb: once the input's message returns,
    // the new composite, the label and the thumb are all shown.
    const auto expect_shown = [&](const char* what) {
        SCOPED_TRACE(what);
        // Read back from the control, because which position a mouse coordinate gives depends on
        // the trackbar's layout.
        const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        EXPECT_TRUE(composite_is(shown, maps.background, maps.foreground, position));
        EXPECT_EQ(preview_pixels_not_on_screen(shown.record.composite_panel.own,
                                               composite_of(shown.record.composer).preview),
                  0);
        EXPECT_EQ(window_text(shown.record.percent_label), percent_text(position));
        RECT left_to_paint;
        // GetUpdateRect gives zero when no part of the window waits to be painted. The FALSE
        // argument keeps the question from erasing the background, so asking changes nothing.
        EXPECT_FALSE(GetUpdateRect(slider, &left_to_paint, FALSE)) << "the thumb";
        EXPECT_FALSE(GetUpdateRect(shown.record.percent_label, &left_to_paint, FALSE))
            << "the label";
        // Returned so that the caller can tell whether the input moved the thumb. A lambda with a
        // result cannot use the ASSERT macros, which is why the checks above are all EXPECT.
        return position;
    };
    SetFocus(slider);
    SendMessageW(slider, WM_KEYDOWN, VK_LEFT, 0);
    // Checked before the key is released: the key press alone must bring everything to the screen.
    const int after_key = expect_shown("a key");
    SendMessageW(slider, WM_KEYUP, VK_LEFT, 0xC0000000);
    // One step down from the starting 256.
    EXPECT_EQ(after_key, 255);

    RECT thumb = {};
    // The drag has to begin on the thumb itself; a press elsewhere on the track would page the
    // slider instead. The rectangle is in the trackbar's client coordinates, as the mouse messages
    // need.
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const int y = (thumb.top + thumb.bottom) / 2;
    SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM((thumb.left + thumb.right) / 2, y));
    int last = after_key;
    for (int x : {100, 60, 61}) {
        // MK_LBUTTON tells the trackbar that the button is still held, so the move counts as part
        // of the drag.
        SendMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
        const int position = expect_shown("a drag");
        // The last step, from 60 to 61, is a single pixel, and even that must give another
        // position.
        EXPECT_NE(position, last) << "the drag to " << x << " moved the thumb";
        last = position;
    }
    // Released where the last move ended, so the release itself does not ask for a different
    // position.
    SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(61, y));
    expect_shown("the drag's end");

    // With the side thread busy, the move is made at once and shown all the same.
    std::atomic<bool> release{false};
    // Occupies the side thread until the flag is set, so the composite has to be made without its
    // help. The flag is declared first because the work refers to it and must not outlive it.
    side_work busy([&] {
        while (!release.load()) std::this_thread::yield();
    });
    SendMessageW(slider, WM_KEYDOWN, VK_RIGHT, 0);
    const int after_busy = expect_shown("a key while the side thread is busy");
    SendMessageW(slider, WM_KEYUP, VK_RIGHT, 0xC0000000);
    // The flag is set before finish(), since the work cannot end while it is false.
    release = true;
    busy.finish();
    // Shows that the key moved the slider while the side thread was held, and that expect_shown
    // did not merely see the previous state again.
    EXPECT_NE(after_busy, last);
}

// Notification codes of the WM_HSCROLL messages the main window receives.
std::vector<int> scroll_codes;
// A hook procedure gets no pointer of the caller's, so the window to watch and the codes found are
// kept at file scope.
HWND watched_window = nullptr;

// Called for messages sent to windows of the hooked thread, before the window procedure gets them.
// It records and passes on, and changes nothing.
LRESULT CALLBACK record_scrolls(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    // The hook sees messages for the trackbar and the panels too, so the window is compared as
    // well as the message.
    if (code == HC_ACTION && message->hwnd == watched_window && message->message == WM_HSCROLL) {
        // The low word of WM_HSCROLL's first parameter is the notification code; for the thumb
        // codes the high word carries the position.
        scroll_codes.push_back(LOWORD(message->wParam));
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(Composite, AMoveIsOnTheScreenWhenItsNotificationReturns) {
    shown_main_window shown;
    temp_folder folder;
    // Square, and wide (grey margins that the move leaves as they are).
    for (int height : {40, 20}) {
        SCOPED_TRACE(testing::Message() << "40 x " << height);
        // The second round writes over the same two files and loads them into the same window, so
        // it also passes from the square composite to the wide one.
        const std::wstring background = write_map(folder, L"b.png", 40, height, 3, 31);
        const std::wstring foreground = write_map(folder, L"f.png", 40, height, 3, 32);
        ASSERT_TRUE(load_into_panel(shown.record.background_panel, background,
                                    shown.record.background_panel.own));
        ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, foreground,
                                    shown.record.foreground_panel.own));
        // Finishes the paints caused by the loads, so that only the slider's move can explain what
        // is seen below.
        pump_messages();
        const HWND panel = shown.record.composite_panel.own;
        for (int position : {30, 200}) {
            move_slider(shown, position);
            // Drawn inside the notification: nothing waits to be painted.
            RECT update;
            // An empty update region means the panel was drawn already. No messages are pumped
            // between the move and this check, so a paint left for later would show up here.
            EXPECT_FALSE(GetUpdateRect(panel, &update, FALSE)) << "at " << position;
            // Fatal, because the screen is compared with the held preview next, and that says
            // little if the preview itself is wrong.
            ASSERT_TRUE(composite_is(shown, background, foreground, position));
            dib_canvas screen(382, 382, RGB(1, 2, 3));
            copy_from_screen(panel, screen);
            // Taken after the move, so it refers to the rebuilt preview.
            const image_data& preview = held(shown).preview;
            const POINT origin = preview_origin(preview.width, preview.height);
            int wrong = 0;
            for (int y = 0; y < 382; ++y) {
                for (int x = 0; x < 382; ++x) {
                    const int px = x - origin.x;
                    const int py = y - origin.y;
                    const bool inside =
                        px >= 0 && py >= 0 && px < preview.width && py < preview.height;
                    // Unlike preview_pixels_not_on_screen, this covers the whole client area:
                    // outside the preview each colour must be 192, the panel's grey.
                    for (int k = 0; k < 3; ++k)
                        wrong +=
                            screen.pixel(x, y)[k] != (inside ? sample_at(preview, px, py, k) : 192);
                }
            }
            EXPECT_EQ(wrong, 0) << "at " << position;
        }
    }
}

TEST(Composite, DraggingTheThumbRebuildsOnEveryNotificationUpToTheEnd) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    watched_window = shown.window();
    // The list outlives a test, so codes from an earlier use are dropped before the hook starts to
    // add new ones.
    scroll_codes.clear();
    // No module handle is needed because the hook watches this thread of this process only.
    // watched_window is set above, before the first message can arrive.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, record_scrolls, nullptr, GetCurrentThreadId());
    drag_slider_thumb(shown, 4, -25);
    // Removed before the questions below, so the list holds the drag's messages and no later ones.
    UnhookWindowsHookEx(hook);

    const int position = static_cast<int>(SendMessageW(shown.record.slider, TBM_GETPOS, 0, 0));
    EXPECT_LT(position, 256);
    // Windows sends THUMBTRACK per move, then THUMBPOSITION and ENDTRACK on
    // release; Wine adds a second ENDTRACK. Every one of them rebuilds.
    ASSERT_FALSE(scroll_codes.empty());
    EXPECT_GE(std::count(scroll_codes.begin(), scroll_codes.end(), TB_THUMBTRACK), 1);
    EXPECT_EQ(std::count(scroll_codes.begin(), scroll_codes.end(), TB_THUMBPOSITION), 1);
    EXPECT_GE(std::count(scroll_codes.begin(), scroll_codes.end(), TB_ENDTRACK), 1);
    EXPECT_EQ(scroll_codes.back(), TB_ENDTRACK);
    // The composite must match the position where the thumb came to rest, not one passed on the
    // way.
    EXPECT_TRUE(composite_is(shown, maps.background, maps.foreground, position));
    EXPECT_EQ(window_text(shown.record.percent_label), percent_text(position));
}

TEST(Composite, WithOnlyOneMapTheSliderChangesTheLabelOnly) {
    for (bool background_only : {true, false}) {
        SCOPED_TRACE(background_only ? "background only" : "foreground only");
        // A new window for each half, since a map loaded in the first would complete the pair in
        // the second.
        shown_main_window shown;
        two_maps maps;
        if (background_only) {
            load_into_panel(shown.record.background_panel, maps.background,
                            shown.record.background_panel.own);
        } else {
            load_into_panel(shown.record.foreground_panel, maps.foreground,
                            shown.record.foreground_panel.own);
        }
        move_slider(shown, 64);
        // 64 of 256 is a quarter. The label follows the slider although there is nothing to
        // compose.
        EXPECT_EQ(window_text(shown.record.percent_label), L"25%");
        EXPECT_FALSE(shown.record.composite_panel.bitmap);
        // Nothing is held either, so the empty panel is not just a picture left undrawn.
        EXPECT_FALSE(has_image(held(shown).composite));
        EXPECT_EQ(save_merged_state(shown.window()), static_cast<UINT>(MF_DISABLED));
    }
}

TEST(Composite, ANewMapReplacesTheCompositeAtOnceAtTheCurrentPosition) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    // Away from the starting 256, so a load that put the position back would be noticed.
    move_slider(shown, 100);
    // Size and channel count both change, from 48 x 36 with three channels to 30 x 30 with four,
    // so nothing sized for the old background fits.
    const std::wstring new_background = write_map(maps.folder, L"base2.png", 30, 30, 4, 23);
    ASSERT_TRUE(load_into_panel(shown.record.background_panel, new_background,
                                shown.record.background_panel.own));
    EXPECT_TRUE(composite_is(shown, new_background, maps.foreground, 100));
    EXPECT_EQ(held(shown).composite.channels, 4);
    // In this format the fourth byte of a pixel is ignored, so the composite's fourth channel does
    // not affect how it is drawn.
    EXPECT_EQ(shown.record.composite_panel.bitmap->GetPixelFormat(), PixelFormat32bppRGB);

    const std::wstring new_foreground = write_map(maps.folder, L"detail2.png", 30, 30, 3, 24);
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, new_foreground,
                                shown.record.foreground_panel.own));
    image_data decoded = load_image(new_foreground).image;
    image_data preview = make_preview(decoded, usable_core_count());
    // The foreground panel's own preview must be replaced too, not only the composite made from
    // it.
    EXPECT_TRUE(same_image(shown.record.foreground_panel.preview, preview));
    release_image(decoded);
    release_image(preview);
    EXPECT_TRUE(composite_is(shown, new_background, new_foreground, 100));
    EXPECT_EQ(save_merged_state(shown.window()), 0u) << "never disabled again";

    // Slider moves after a load work from the new maps, not from what was
    // kept for the old ones (whose pixels are gone): here the foreground has
    // the background's size and is used as it is.
    move_slider(shown, 37);
    EXPECT_TRUE(composite_is(shown, new_background, new_foreground, 37));
    // Same size as the foreground before it, so a check of dimensions alone could not tell that
    // the kept data is out of date.
    const std::wstring third_foreground = write_map(maps.folder, L"detail3.png", 30, 30, 4, 25);
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, third_foreground,
                                shown.record.foreground_panel.own));
    move_slider(shown, 200);
    EXPECT_TRUE(composite_is(shown, new_background, third_foreground, 200));
}

TEST(OpenCommands, LoadTheChosenFileIntoTheirPanelWhateverItsExtension) {
    shown_main_window shown;
    temp_folder folder;
    // Unlike a drop, the dialog takes .jpeg and names without an extension; the
    // decoder goes by content.
    const std::wstring background = write_map(folder, L"base.jpeg", 16, 16, 3, 31);
    const std::wstring foreground = write_map(folder, L"detail", 16, 16, 3, 32);
    // The panels are held by reference, so the comparison below sees what the command loaded and
    // not an earlier copy.
    const struct {
        int command;
        const std::wstring& path;
        image_window& panel;
    } cases[] = {{CMD_OPEN_BACKGROUND, background, shown.record.background_panel},
                 {CMD_OPEN_FOREGROUND, foreground, shown.record.foreground_panel}};
    for (const auto& c : cases) {
        // Made before the command is sent: the dialog runs its own message loop inside that call,
        // and the driver must be there to answer it.
        dialog_driver driver([&](HWND dialog) { type_file_name_and_accept(dialog, c.path); });
        SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(c.command, 0), 0);
        // Exactly one dialog: a message box after the open dialog would be counted as a second.
        ASSERT_EQ(driver.seen().size(), 1u);
        EXPECT_EQ(driver.seen()[0].caption, L"Open Image");
        image_data expected = load_image(c.path).image;
        EXPECT_TRUE(same_image(c.panel.source, expected));
    }
    EXPECT_TRUE(composite_is(shown, background, foreground, 256));
}

TEST(OpenCommands, CancellingChangesNothing) {
    shown_main_window shown;
    two_maps maps;
    load_into_panel(shown.record.background_panel, maps.background,
                    shown.record.background_panel.own);
    // The address of the pixels stands for the loaded map; a cancelled dialog must leave the same
    // block in the panel.
    const uint8_t* before = shown.record.background_panel.source.pixels;
    dialog_driver driver([](HWND dialog) { press_cancel(dialog); });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_OPEN_BACKGROUND, 0), 0);
    // Shows that the dialog did appear; otherwise a command that did nothing would pass as well.
    EXPECT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(shown.record.background_panel.source.pixels, before);
}

TEST(SaveMerged, WritesTheFullCompositeInTheFormatOfTheChosenFilterNotTheName) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    // A position between the ends, so both maps have a part in what is saved.
    move_slider(shown, 77);
    // The first case pairs a .png name with the Targa filter, and another has no extension at all,
    // so a format taken from the name would give the wrong bytes.
    const struct {
        int filter;  // 0 leaves Targa, the preselected one
        const wchar_t* name;
        save_format format;
    } cases[] = {{0, L"normals.png", save_format::targa}, {1, L"out.bmp", save_format::bmp},
                 {2, L"out.png", save_format::png},       {3, L"out.jpg", save_format::jpeg},
                 {4, L"out.tga", save_format::targa},     {2, L"no extension", save_format::png},
                 {5, L"out.dds", save_format::dds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.name).string());
        const std::filesystem::path file = maps.folder.path / c.name;
        dialog_driver driver([&](HWND dialog) {
            // Filters are counted from 1, in the order the save dialog lists them.
            if (c.filter != 0) choose_filter(dialog, c.filter);
            type_file_name_and_accept(dialog, file.wstring());
        });
        SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
        // The names in the table all differ, so no file exists beforehand and no question about
        // replacing one adds a second dialog.
        ASSERT_EQ(driver.seen().size(), 1u);
        EXPECT_EQ(driver.seen()[0].caption, L"Save Image");
        // The name is used as typed: nothing appended.
        ASSERT_TRUE(std::filesystem::exists(file));
        // Compared byte for byte with an encoding of the full composite; a file made from the
        // preview or in another format would differ.
        EXPECT_EQ(read_file_bytes(file),
                  encode_image(held(shown).composite, c.format, usable_core_count()));
    }
    // Still the background's width, so saving has not altered the size of what the window holds.
    EXPECT_EQ(held(shown).composite.width, 48);
}

TEST(SaveMerged, AsksBeforeReplacingAFileAndReplacesItWhenTold) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    const std::filesystem::path file = maps.folder.path / L"existing.tga";
    // The file must exist beforehand for the question to be asked, and its contents are not a
    // Targa image, so a file left alone is told from one replaced.
    write_file_bytes(file, "old contents");
    dialog_driver driver([&](HWND dialog) {
        // The question carries the dialog's title too: tell them apart by the name box.
        if (GetDlgItem(dialog, 0x47c) != nullptr) {
            // The filter is left as it is, so the preselected Targa format is the one expected
            // below.
            type_file_name_and_accept(dialog, file.wstring());
        } else {
            // Posted rather than sent, so this callback can return before the box acts on the
            // answer and closes.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
        }
    });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    ASSERT_EQ(driver.seen().size(), 2u) << "the save dialog, then the question";
    // Windows names the file in the question, Wine does not; both say this.
    EXPECT_NE(driver.seen()[1].text.find(L"already exists"), std::wstring::npos)
        << std::filesystem::path(driver.seen()[1].text).string();
    EXPECT_EQ(read_file_bytes(file),
              encode_image(held(shown).composite, save_format::targa, usable_core_count()));
}

TEST(SaveMerged, AFileNameWithCharactersBeyondLatin1IsWritten) {
    shown_main_window shown;
    two_maps maps;
    load_both(shown, maps);
    // Of these characters only the u with diaeresis is in Latin-1; a name narrowed to that set on
    // the way to the file would lose the others, and the file would not be found below.
    const std::filesystem::path file = maps.folder.path / L"\u5408\u6210 \u00fc\u0142.png";
    dialog_driver driver([&](HWND dialog) {
        choose_filter(dialog, 2);
        type_file_name_and_accept(dialog, file.wstring());
    });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    EXPECT_EQ(read_file_bytes(file),
              encode_image(held(shown).composite, save_format::png, usable_core_count()));
}

TEST(ExitCommands, ExitOkAndCancelDestroyTheWindowAndPostQuitZero) {
    for (int command : {CMD_EXIT, IDOK, IDCANCEL}) {
        SCOPED_TRACE(testing::Message() << "command " << command);
        // Every command destroys its window, so each round needs a new one.
        shown_main_window shown;
        SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
        EXPECT_FALSE(IsWindow(shown.window()));
        MSG message;
        // The range given lets through WM_QUIT alone. PM_REMOVE takes it out of the queue, where
        // it would otherwise end a message loop of a later round or test.
        ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        // The parameter of WM_QUIT is the program's exit code.
        EXPECT_EQ(message.wParam, 0u);
    }
}

TEST(ExitCommands, TheCloseBoxAlsoEndsWithQuitZero) {
    shown_main_window shown;
    // The close box sends this system command, which by default becomes WM_CLOSE, so the path
    // differs from the menu's WM_COMMAND.
    SendMessageW(shown.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(shown.window()));
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

TEST(ExitCommands, OtherCommandIdsDoNothing) {
    shown_main_window shown;
    for (int command : {0, 3, 101, 106, 32775, 32779}) {
        // The same window takes all the ids in turn, so it must outlast each one.
        SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
        EXPECT_TRUE(IsWindow(shown.window())) << command;
    }
}

}  // namespace
