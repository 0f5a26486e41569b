// The View menu's two views (the lit preview and the actual-pixels window),
// previews fitted in their panels, the panels' tooltips, the keyboard
// shortcuts and the files named on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/composition.h"
#include "core/lit_preview.h"
#include "core/resampler.h"
#include "io/image_loading.h"
#include "res/resource_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/actual_pixels_window.h"
#include "ui/commands.h"
#include "ui/failure_report.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"

using namespace quillfen;

namespace {

// The shading written out from its definition, one pixel at a time: the
// normal decoded as the blend decodes it, renormalised, a Lambert term with
// 0.15 of ambient light, rounded to the nearest byte.
uint8_t straightforward_shading(uint8_t red, uint8_t green, uint8_t blue, light_direction light) {
    // Maps a byte from 0..255 onto -1..1: 0 gives -1, 255 gives 1, 127 and 128 give about -0.0039
    // and 0.0039. No byte decodes to exactly zero, so the length below is above zero for every
    // colour and the division needs no guard. The mix of float and double is part of the expected
    // result, since a different last bit could tip a shade over a rounding edge.
    const auto decode = [](uint8_t byte) {
        return static_cast<float>((static_cast<double>(byte) * (1.0f / 255.0f) - 0.5) * 2);
    };
    const float x = decode(red);
    const float y = decode(green);
    const float z = decode(blue);
    const float length = std::sqrt(x * x + y * y + z * z);
    // Dividing the dot product by the length renormalises the decoded normal in one step. The
    // light is used as it is given, so its own length scales the result.
    const float facing = (x * light.x + y * light.y + z * light.z) / length;
    // A normal turned away from the light counts as 0 and keeps only the ambient part: 0.15 * 255
    // + 0.5 = 38.75, stored as 38. One that faces a unit light squarely gives 255.5, stored as
    // 255, so the sum stays within a byte.
    const float lit = 0.15f + (1.0f - 0.15f) * (facing > 0 ? facing : 0.0f);
    return static_cast<uint8_t>(lit * 255.0f + 0.5f);
}

// The colour a panel should show at preview pixel (x, y), as B, G, R.
using expected_colour = std::function<std::array<uint8_t, 3>(int x, int y)>;

// The returned function holds a reference to the preview, not a copy, so the image must outlive
// it. A preview keeps its samples as B, G, R, the order of the canvas bytes, so channels 0 to 2
// pass straight through.
expected_colour raw_colours(const image_data& preview) {
    return [&preview](int x, int y) {
        return std::array<uint8_t, 3>{sample_at(preview, x, y, 0), sample_at(preview, x, y, 1),
                                      sample_at(preview, x, y, 2)};
    };
}

// The preview (B, G, R) shaded by the straightforward shading.
expected_colour shaded_colours(const image_data& preview, light_direction light) {
    // The preview is held by reference and must outlive the function, while the light is copied,
    // so a later change of the window's light does not alter what is expected.
    return [&preview, light](int x, int y) {
        // The shading takes red, green, blue, but a preview stores blue first, so channel 2 is
        // passed as red and channel 0 as blue. Swapping them would exchange the x and z parts of
        // the normal.
        const uint8_t grey =
            straightforward_shading(sample_at(preview, x, y, 2), sample_at(preview, x, y, 1),
                                    sample_at(preview, x, y, 0), light);
        return std::array<uint8_t, 3>{grey, grey, grey};
    };
}

// Pixels where painting `panel`'s bitmap differs from `expected` over the
// preview's place in the panel (at most a few are reported).
int painted_differences(const image_window& panel, const image_data& preview,
                        const expected_colour& expected) {
    dib_canvas canvas(PREVIEW_SIZE, PREVIEW_SIZE, RGB(1, 2, 3));
    // A failed paint gives -1, which no count of differences can equal, so callers that compare
    // with 0 fail here too.
    if (paint_image_window(panel, canvas.dc) != 0) return -1;
    // GDI may batch drawing calls; the flush makes sure they have reached the bitmap before its
    // bytes are read directly.
    GdiFlush();
    const POINT origin = preview_origin(preview.width, preview.height);
    int differences = 0;
    for (int y = 0; y < preview.height; ++y) {
        for (int x = 0; x < preview.width; ++x) {
            const BYTE* painted = canvas.pixel(x + origin.x, y + origin.y);
            const std::array<uint8_t, 3> wanted = expected(x, y);
            if (painted[0] != wanted[0] || painted[1] != wanted[1] || painted[2] != wanted[2]) {
                // Every difference is counted, but only the first three are printed, so a panel
                // that is wrong throughout does not flood the log with a line for each pixel.
                if (++differences <= 3) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": painted " << int(painted[0])
                                  << " " << int(painted[1]) << " " << int(painted[2])
                                  << ", expected " << int(wanted[0]) << " " << int(wanted[1]) << " "
                                  << int(wanted[2]);
                }
            }
        }
    }
    return differences;
}

// Sent rather than posted: the command has been handled when this returns, so a test can check its
// effects on the next line.
void command(const shown_main_window& shown, int id) {
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// TBM_SETPOS moves the thumb without telling the parent, so the WM_HSCROLL a user's move would
// cause is sent by hand. The position goes in twice, once to the slider and once in the high word
// of the notification, so that both agree whichever one a handler reads.
void move_slider(const shown_main_window& shown, int position) {
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, position);
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                 reinterpret_cast<LPARAM>(shown.record.slider));
}

// The result is either 0 or MF_CHECKED, never 1, because the mask keeps the flag's own bit.
// Comparisons therefore use static_cast<UINT>(MF_CHECKED).
UINT lit_item_state(const shown_main_window& shown) {
    return GetMenuState(GetMenu(shown.window()), CMD_VIEW_LIT, MF_BYCOMMAND) & MF_CHECKED;
}

// Writes a background and a foreground map to a temporary folder and loads them into the window,
// which gives it a composite. The folder is the first member, so it exists before the files are
// written into it, and it stays available for tests that add further maps while this object lives.
struct loaded_maps {
    temp_folder folder;
    std::wstring background;
    std::wstring foreground;
    // Only the background's size varies, since the composite takes its size from it; the
    // foreground is 20 x 24 with four channels in each test. The loads are checked with EXPECT
    // because a fatal gtest assertion can't be used in a constructor, so a failed load is reported
    // and the test goes on.
    loaded_maps(shown_main_window& shown, int width, int height) {
        background = write_map(folder, L"base.png", width, height, 3, 31);
        foreground = write_map(folder, L"detail.png", 20, 24, 4, 32);
        EXPECT_TRUE(load_into_panel(shown.record.background_panel, background,
                                    shown.record.background_panel.own));
        EXPECT_TRUE(load_into_panel(shown.record.foreground_panel, foreground,
                                    shown.record.foreground_panel.own));
    }
};

// The composite's pixels are read from the composer, whereas the background and foreground panels
// carry their own preview. Checks of the composite panel go through here for that reason.
const image_data& composite_preview(const shown_main_window& shown) {
    return composite_of(shown.record.composer).preview;
}

// Every panel paints its preview shaded with `light`.
void expect_all_panels_lit(const shown_main_window& shown, light_direction light) {
    // Each panel is repainted into a canvas of the test's own, so this checks what the panels
    // would draw now and not whether the screen has already been refreshed.
    const main_window& record = shown.record;
    EXPECT_EQ(painted_differences(record.background_panel, record.background_panel.preview,
                                  shaded_colours(record.background_panel.preview, light)),
              0);
    EXPECT_EQ(painted_differences(record.foreground_panel, record.foreground_panel.preview,
                                  shaded_colours(record.foreground_panel.preview, light)),
              0);
    EXPECT_EQ(painted_differences(record.composite_panel, composite_preview(shown),
                                  shaded_colours(composite_preview(shown), light)),
              0);
}

TEST(LitPreview, ShadesEveryPanelAsTheStraightforwardShadingAndGivesTheRawPixelsBackWhenOff) {
    shown_main_window shown;
    // A wide background, so the fitted previews and the copies they need are lit too.
    loaded_maps maps(shown, 50, 30);
    // The item's tick and the view's flag are checked separately, because the menu keeps its own
    // state and could drift from what the panels draw.
    EXPECT_EQ(lit_item_state(shown), 0u);
    command(shown, CMD_VIEW_LIT);
    EXPECT_EQ(lit_item_state(shown), static_cast<UINT>(MF_CHECKED));
    EXPECT_TRUE(shown.record.view.lit);
    expect_all_panels_lit(shown, default_light());
    // On the screen too.
    pump_messages();
    // The checks above paint into a private bitmap. This one copies the real panel from the
    // screen, after the pending paint messages have run, so it also fails if the command changed
    // the view without redrawing the window.
    dib_canvas screen(382, 382, RGB(1, 2, 3));
    copy_from_screen(shown.record.foreground_panel.own, screen);
    const image_data& detail = shown.record.foreground_panel.preview;
    const POINT origin = preview_origin(detail.width, detail.height);
    // One pixel well inside the image is enough here: the 20 x 24 foreground fits as 320 x 384, so
    // (100, 50) lies within it. The shaded colour is grey, so comparing the first byte alone
    // stands for all three.
    const std::array<uint8_t, 3> wanted = shaded_colours(detail, default_light())(100, 50);
    EXPECT_EQ(screen.pixel(100 + origin.x, 50 + origin.y)[0], wanted[0]);

    // A new map and a slider move are shaded as they arrive.
    const std::wstring other = write_map(maps.folder, L"other.png", 40, 40, 3, 33);
    ASSERT_TRUE(
        load_into_panel(shown.record.foreground_panel, other, shown.record.foreground_panel.own));
    // Moving the slider after loading the new foreground makes a fresh composite, so the check
    // that follows covers both a preview replaced by a load and one replaced by a blend.
    move_slider(shown, 77);
    expect_all_panels_lit(shown, default_light());

    // The same command switches the view off again. The raw comparison then covers all three
    // panels, including the foreground and composite that changed while the view was lit, so
    // shading written into the previews themselves would show up here.
    command(shown, CMD_VIEW_LIT);
    EXPECT_EQ(lit_item_state(shown), 0u);
    const main_window& record = shown.record;
    EXPECT_EQ(painted_differences(record.background_panel, record.background_panel.preview,
                                  raw_colours(record.background_panel.preview)),
              0);
    EXPECT_EQ(painted_differences(record.foreground_panel, record.foreground_panel.preview,
                                  raw_colours(record.foreground_panel.preview)),
              0);
    EXPECT_EQ(painted_differences(record.composite_panel, composite_preview(shown),
                                  raw_colours(composite_preview(shown))),
              0);
    // A square three-channel preview is drawn from its own pixels again, as before.
    EXPECT_FALSE(has_image(record.foreground_panel.drawn));
    EXPECT_EQ(record.foreground_panel.bitmap->GetPixelFormat(), PixelFormat24bppRGB);
}

TEST(LitPreview, DraggingOnAnyPanelMovesTheLightForAllThreeOnlyWhileLit) {
    shown_main_window shown;
    loaded_maps maps(shown, 40, 40);
    // The drags below are made at screen positions, so the window has to be in front for the
    // panels to receive them.
    SetForegroundWindow(shown.window());
    // A drag while the preview is raw leaves the light alone.
    POINT press = {192, 192};
    // Both points are in the panel's client area and are turned into screen points before use. The
    // press is at 192, 192, the point from which the light's offsets are measured below.
    POINT release = {40, 300};
    ClientToScreen(shown.record.composite_panel.own, &press);
    ClientToScreen(shown.record.composite_panel.own, &release);
    send_mouse(MOUSEEVENTF_MOVE, press);
    send_mouse(MOUSEEVENTF_LEFTDOWN, press);
    send_mouse(MOUSEEVENTF_MOVE, release);
    send_mouse(MOUSEEVENTF_LEFTUP, release);
    const light_direction untouched = default_light();
    EXPECT_EQ(shown.record.view.light.x, untouched.x);
    EXPECT_EQ(shown.record.view.light.y, untouched.y);

    command(shown, CMD_VIEW_LIT);
    // The second panel starts with the light that the first drag left behind, so the check
    // straight after its press proves that the press itself sets the light, not only the movement
    // that follows.
    for (image_window* panel : {&shown.record.background_panel, &shown.record.composite_panel}) {
        SCOPED_TRACE(panel == &shown.record.background_panel ? "background" : "composite");
        // Pressed right of the centre, dragged to the lower left corner: the
        // light follows the pointer, the panels with it.
        POINT start = {300, 192};
        POINT end = {30, 350};
        ClientToScreen(panel->own, &start);
        ClientToScreen(panel->own, &end);
        send_mouse(MOUSEEVENTF_MOVE, start);
        send_mouse(MOUSEEVENTF_LEFTDOWN, start);
        // The pointer's offset from the centre is divided by half the preview's size: (300 - 192)
        // / 192 = 0.5625 across and 0 down. The light must already be there before the mouse has
        // moved.
        const light_direction pressed = light_from_pointer((300 - 192) / 192.0f, 0.0f);
        EXPECT_FLOAT_EQ(shown.record.view.light.x, pressed.x);
        EXPECT_FLOAT_EQ(shown.record.view.light.y, pressed.y);
        // A stop at the midpoint gives the drag more than one step. The final light has to depend
        // on the last position only, not on the path taken to it.
        send_mouse(MOUSEEVENTF_MOVE, POINT{(start.x + end.x) / 2, (start.y + end.y) / 2});
        send_mouse(MOUSEEVENTF_MOVE, end);
        send_mouse(MOUSEEVENTF_LEFTUP, end);
        // The offsets are (30 - 192) / 192 = -0.84375 and (350 - 192) / 192, about 0.823. Together
        // they are about 1.18 long, so this corner lies outside the unit circle and exercises the
        // case where the offsets alone can't be the x and y of a unit direction.
        const light_direction dragged =
            light_from_pointer((30 - 192) / 192.0f, (350 - 192) / 192.0f);
        EXPECT_FLOAT_EQ(shown.record.view.light.x, dragged.x);
        EXPECT_FLOAT_EQ(shown.record.view.light.y, dragged.y);
        EXPECT_FLOAT_EQ(shown.record.view.light.z, dragged.z);
        EXPECT_LT(dragged.x, 0);
        EXPECT_LT(dragged.y, 0);  // towards the bottom of the image
        // The light belongs to the window and not to a panel, so after a drag on one panel all
        // three have to be shaded with it.
        expect_all_panels_lit(shown, dragged);
        // Moving without the button moves nothing.
        send_mouse(MOUSEEVENTF_MOVE, start);
        EXPECT_FLOAT_EQ(shown.record.view.light.x, dragged.x);
    }
}

TEST(FittedPreview, WideTallAndSquareMapsKeepTheirProportionsOnTheScreen) {
    // The longer side is scaled to 384 and the other by the same factor: 80 x 40 grows 4.8 times
    // to 384 x 192, and 30 x 90 becomes 128 x 384 because 30 * 384 / 90 = 128. Small maps are
    // enlarged, as 50 x 50 shows.
    const struct {
        int width, height;
        int fitted_width, fitted_height;
    } cases[] = {{80, 40, 384, 192}, {30, 90, 128, 384}, {50, 50, 384, 384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        shown_main_window shown;
        loaded_maps maps(shown, c.width, c.height);
        for (const image_window* panel :
             {&shown.record.background_panel, &shown.record.composite_panel}) {
            const image_data& preview =
                panel == &shown.record.background_panel ? panel->preview : composite_preview(shown);
            // These are fatal because the loop below uses the preview's size to decide which
            // screen pixels belong to the image; with a wrong size its count would mean nothing.
            ASSERT_EQ(preview.width, c.fitted_width);
            ASSERT_EQ(preview.height, c.fitted_height);
            pump_messages();
            // The panel is compared over 382 x 382 pixels, a little less than the 384 of a full
            // side, so a few edge pixels of a fitted preview are not compared.
            dib_canvas screen(382, 382, RGB(1, 2, 3));
            copy_from_screen(panel->own, screen);
            const POINT origin = preview_origin(preview.width, preview.height);
            int wrong = 0;
            for (int y = 0; y < 382; ++y) {
                for (int x = 0; x < 382; ++x) {
                    // Screen position minus origin gives the preview pixel. It is negative to the
                    // left of or above the image, which is why the test for being inside checks
                    // both ends of each range before sample_at is called.
                    const int px = x - origin.x;
                    const int py = y - origin.y;
                    const bool inside =
                        px >= 0 && py >= 0 && px < preview.width && py < preview.height;
                    for (int k = 0; k < 3; ++k) {
                        // The rest of the panel keeps its light grey background.
                        const int wanted = inside ? sample_at(preview, px, py, k) : 192;
                        wrong += screen.pixel(x, y)[k] != wanted;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Asks the tooltip control itself for a panel's text. A tool is identified by the pair of owner
// window and id, here the main window and the panel's handle, so both must match the values it was
// registered with. The buffer starts zeroed, so if the control writes nothing the result is an
// empty string.
std::wstring tooltip_of(const shown_main_window& shown, const image_window& panel) {
    TOOLINFOW tool = {};
    // The V2 size leaves out the last reserved field, which only version 6 of the common controls
    // knows; earlier ones refuse the longer structure.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = shown.window();
    tool.uId = reinterpret_cast<UINT_PTR>(panel.own);
    wchar_t text[512] = {};
    tool.lpszText = text;
    SendMessageW(shown.record.tooltip, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
    return text;
}

TEST(Tooltips, NameEachPanelsMapItsSizeChannelsAndDepthAndTheBlendsLevel) {
    shown_main_window shown;
    ASSERT_NE(shown.record.tooltip, nullptr);
    EXPECT_EQ(SendMessageW(shown.record.tooltip, TTM_GETTOOLCOUNT, 0, 0), 3);
    const main_window& record = shown.record;
    EXPECT_EQ(tooltip_of(shown, record.background_panel),
              L"Background Map: none (drop an image here or use the File menu)");
    EXPECT_EQ(tooltip_of(shown, record.composite_panel),
              L"Composited Map: none yet (open a background and a foreground map)");

    temp_folder folder;
    const std::wstring base = write_map(folder, L"rock base.png", 64, 32, 3, 41);
    // The accented letter checks that a name outside ASCII comes through loading and display
    // unchanged.
    const std::wstring detail = write_map(folder, L"d\u00e9tail.png", 16, 16, 4, 42);
    load_into_panel(shown.record.background_panel, base, shown.record.background_panel.own);
    load_into_panel(shown.record.foreground_panel, detail, shown.record.foreground_panel.own);
    // Position 128 is the one whose level the last text below gives as 50%. The level is part of
    // the composite's tooltip only, so the other two texts do not depend on it.
    move_slider(shown, 128);
    // The composite is described as 64 x 32 with 3 channels, like the background, although the
    // foreground has 4: its size and channels do not follow the foreground.
    const struct {
        const image_window* panel;
        const wchar_t* text;
    } cases[] = {
        {&record.background_panel,
         L"Background Map: rock base.png\n64 x 32, 3 channels (RGB), 8 bits a channel"},
        {&record.foreground_panel,
         L"Foreground Map: d\u00e9tail.png\n16 x 16, 4 channels (RGBA), 8 bits a channel"},
        {&record.composite_panel,
         L"Composited Map\n64 x 32, 3 channels (RGB), 8 bits a channel\n"
         L"Foreground laid on the background's tangent frames at 50%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panel_tooltip_text(record, *c.panel), c.text);
        // What the tooltip itself shows, asked of the main window as it is shown.
        EXPECT_EQ(tooltip_of(shown, *c.panel), c.text);
    }
}

// The client area's pixels on the screen.
struct client_pixels {
    // Brings the window up to date and then copies it from the screen. UpdateWindow runs a pending
    // paint at once; without it the copy could still hold the pixels from before the last change.
    // The copy is taken once, so later changes to the window do not reach this object.
    explicit client_pixels(HWND window)
        : canvas(width_of(window), height_of(window), RGB(1, 2, 3)) {
        UpdateWindow(window);
        copy_from_screen(window, canvas);
    }
    // A client rectangle starts at 0, 0, so its right edge is the width. The function is static
    // because it is called while the canvas member is still being built.
    static int width_of(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        return client.right;
    }
    static int height_of(HWND window) {
        RECT client;
        GetClientRect(window, &client);
        return client.bottom;
    }
    dib_canvas canvas;
};

// Screen pixels of the client area that are not composite pixel
// (origin + (x, y) / magnify), raw, or the background beyond the composite.
int actual_pixel_differences(const client_pixels& shown, const image_data& image, double origin_x,
                             double origin_y, double magnify, bool lit = false,
                             light_direction light = {}) {
    // The image has to hold 8-bit samples; the test with a 16-bit composite rounds it to bytes
    // before calling this.
    int differences = 0;
    for (int y = 0; y < shown.canvas.height; ++y) {
        for (int x = 0; x < shown.canvas.width; ++x) {
            // Floor and not a cast, because the origin may be negative: -0.5 must become -1,
            // outside the image, where a cast would give 0 and repeat the first column. At 800%
            // with origin 620.75, client column 1 gives 620.875 and shows pixel 620, while column
            // 2 gives 621 and shows the next one.
            const double ix = std::floor(origin_x + x / magnify);
            const double iy = std::floor(origin_y + y / magnify);
            std::array<int, 3> wanted = {96, 96, 96};
            if (ix >= 0 && iy >= 0 && ix < image.width && iy < image.height) {
                const int px = static_cast<int>(ix);
                const int py = static_cast<int>(iy);
                // A composite stores red first, unlike the panels' previews, while the canvas
                // stores blue first. That is why the raw colour below is built as b, g, r.
                const uint8_t r = sample_at(image, px, py, 0);
                const uint8_t g = sample_at(image, px, py, 1);
                const uint8_t b = sample_at(image, px, py, 2);
                if (lit) {
                    const uint8_t grey = straightforward_shading(r, g, b, light);
                    wanted = {grey, grey, grey};
                } else {
                    wanted = {b, g, r};
                }
            }
            const BYTE* p = shown.canvas.pixel(x, y);
            if (p[0] != wanted[0] || p[1] != wanted[1] || p[2] != wanted[2]) {
                if (++differences <= 3)
                    ADD_FAILURE() << "client pixel " << x << ", " << y << ": " << int(p[0]) << " "
                                  << int(p[1]) << " " << int(p[2]) << ", expected " << wanted[0]
                                  << " " << wanted[1] << " " << wanted[2];
            }
        }
    }
    return differences;
}

// WM_MOUSEWHEEL carries screen coordinates, unlike the button and move messages, so the client
// point is converted first. The high word of wParam is a signed distance of 120 for each notch, so
// negative notches turn the wheel back, and several notches travel in a single message.
void wheel(HWND window, int notches, POINT client_point) {
    POINT screen = client_point;
    ClientToScreen(window, &screen);
    SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, notches * WHEEL_DELTA),
                 MAKELPARAM(screen.x, screen.y));
}

TEST(ActualPixels, OpensAt100PercentWithTheCompositesOwnPixelsAndFollowsTheSlider) {
    shown_main_window shown;
    loaded_maps maps(shown, 300, 200);  // smaller than the client area: the rest is background
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    const actual_pixels_view& actual = shown.record.actual;
    ASSERT_NE(actual.window, nullptr);
    EXPECT_EQ(GetWindow(actual.window, GW_OWNER), shown.window());
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 300 x 200 at 100%");
    EXPECT_TRUE(GetWindowLongW(actual.window, GWL_STYLE) & WS_THICKFRAME);
    // This reference is kept across slider moves and a new background and is read afresh at each
    // comparison, so the test relies on the composer updating the same object in place.
    const image_data& composite = composite_of(shown.record.composer).composite;
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1), 0);

    move_slider(shown, 40);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1), 0);
    // Lit as the View menu says.
    command(shown, CMD_VIEW_LIT);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1, true,
                                       default_light()),
              0);
    command(shown, CMD_VIEW_LIT);
    // A second Ctrl+1 brings the same window forward.
    const HWND first = actual.window;
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    EXPECT_EQ(actual.window, first);
    // A new background of another size.
    const std::wstring wide = write_map(maps.folder, L"wide.png", 700, 100, 3, 35);
    ASSERT_TRUE(
        load_into_panel(shown.record.background_panel, wide, shown.record.background_panel.own));
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 700 x 100 at 100%");
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1), 0);

    // Closing has two effects to check: the window is destroyed, and the record's handle is
    // cleared, so the program can tell that no such window is open.
    SendMessageW(actual.window, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(actual.window, nullptr);
    EXPECT_FALSE(IsWindow(first));
}

TEST(ActualPixels, FollowsKeysAndDragsOnTheTrackbarRawAndLitAsThePanelDoes) {
    // Input on the trackbar makes the composite and the views' pixels on the
    // side thread: both views show the new composite when the input returns.
    shown_main_window shown;
    loaded_maps maps(shown, 300, 200);
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    const actual_pixels_view& actual = shown.record.actual;
    ASSERT_NE(actual.window, nullptr);
    pump_messages();
    const HWND slider = shown.record.slider;
    const image_data& composite = composite_of(shown.record.composer).composite;
    for (bool lit : {true, false}) {
        SCOPED_TRACE(lit ? "lit" : "raw");
        // The command toggles, so it is sent only when the view is not yet in the wanted state.
        if (shown.record.view.lit != lit) command(shown, CMD_VIEW_LIT);
        pump_messages();
        const auto expect_both_views = [&](const char* what) {
            SCOPED_TRACE(what);
            // The position is read back from the trackbar, because how far a key or a drag moves
            // it is the control's decision. The expected composite is then blended afresh from the
            // two source maps at that position, independently of the one the window made.
            const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
            EXPECT_TRUE(
                same_image(composite, compose(shown.record.background_panel.source,
                                              shown.record.foreground_panel.source, position, 1)
                                          .composite));
            const image_data& preview = composite_preview(shown);
            EXPECT_EQ(painted_differences(
                          shown.record.composite_panel, preview,
                          lit ? shaded_colours(preview, default_light()) : raw_colours(preview)),
                      0);
            EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1,
                                               lit, default_light()),
                      0);
        };
        SetFocus(slider);
        // Page Up is sent to the trackbar itself, which then notifies its parent as it does for a
        // user. The views are compared before the key is released, so they have to be current
        // already while the input is in progress.
        SendMessageW(slider, WM_KEYDOWN, VK_PRIOR, 0);
        expect_both_views("a key");
        // The two top bits say that the key was down before and is now being released, as a real
        // WM_KEYUP has them.
        SendMessageW(slider, WM_KEYUP, VK_PRIOR, 0xC0000000);
        // The press has to land on the thumb to start a drag; a press on the channel would move it
        // by a page instead. The rectangle is in the trackbar's client coordinates, the same as
        // those of the mouse messages.
        RECT thumb = {};
        SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        const int y = (thumb.top + thumb.bottom) / 2;
        SendMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON,
                     MAKELPARAM((thumb.left + thumb.right) / 2, y));
        SendMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(thumb.left - 30, y));
        // Checked with the button still down, so both views have to keep up during the drag and
        // not only once it ends.
        expect_both_views("a drag");
        SendMessageW(slider, WM_LBUTTONUP, 0, MAKELPARAM(thumb.left - 30, y));
    }
}

TEST(ActualPixels, ZoomsAboutThePointerPansByDraggingAndGoesHome) {
    shown_main_window shown;
    loaded_maps maps(shown, 1200, 900);
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    actual_pixels_view& actual = shown.record.actual;
    ASSERT_NE(actual.window, nullptr);
    const image_data& composite = composite_of(shown.record.composer).composite;

    // Zooming in keeps the composite's pixel under the pointer where it is.
    const POINT pointer = {301, 177};
    double point_x = pointer.x;  // the composite's point under the pointer at 100 %
    double point_y = pointer.y;
    // Each step doubles the zoom, and the origin moves so that origin + pointer / zoom stays at
    // the starting point. For x = 301 the origin goes 150.5, 225.75, 263.375 at 200, 400 and 800%.
    // These values are exact in binary, so the origin does not drift from step to step.
    for (int zoom_step = 1; zoom_step <= 3; ++zoom_step) {
        SCOPED_TRACE(testing::Message() << "zoom step " << zoom_step);
        wheel(actual.window, 1, pointer);
        const double zoom = std::ldexp(1.0, zoom_step);
        EXPECT_EQ(window_text(actual.window),
                  L"Actual Pixels - 1200 x 900 at " + std::to_wstring(int(zoom * 100)) + L"%");
        EXPECT_DOUBLE_EQ(actual.origin_x + pointer.x / zoom, point_x);
        EXPECT_DOUBLE_EQ(actual.origin_y + pointer.y / zoom, point_y);
        const client_pixels seen(actual.window);
        EXPECT_EQ(actual_pixel_differences(seen, composite, actual.origin_x, actual.origin_y, zoom),
                  0);
        // The pixel under the pointer is the one that was under it at 100 %.
        const BYTE* under = seen.canvas.pixel(pointer.x, pointer.y);
        EXPECT_EQ(under[2], sample_at(composite, pointer.x, pointer.y, 0));
        EXPECT_EQ(under[1], sample_at(composite, pointer.x, pointer.y, 1));
    }
    // One more notch stays at 800 %.
    wheel(actual.window, 1, pointer);
    EXPECT_EQ(actual.zoom_step, 3);

    // Dragging pans: the point pressed follows the pointer.
    const double before_x = actual.origin_x;
    const double before_y = actual.origin_y;
    // The drag goes 80 client pixels left and up, which at 800% is 10 composite pixels. Moving the
    // pointer left raises the origin, from 263.375 to 273.375 in x. The stop halfway shows that
    // movement is not counted twice.
    SendMessageW(actual.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200));
    SendMessageW(actual.window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(260, 160));
    SendMessageW(actual.window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(220, 120));
    SendMessageW(actual.window, WM_LBUTTONUP, 0, MAKELPARAM(220, 120));
    EXPECT_DOUBLE_EQ(actual.origin_x, before_x + 80 / 8.0);
    EXPECT_DOUBLE_EQ(actual.origin_y, before_y + 80 / 8.0);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, actual.origin_x,
                                       actual.origin_y, 8),
              0);

    // Home: 100 % at the top-left.
    SendMessageW(actual.window, WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(actual.zoom_step, 0);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, 0, 0, 1), 0);

    // Below 100 % the composite is reduced by the resampler and shown pixel
    // for pixel; the point under the pointer stays within a reduced pixel.
    wheel(actual.window, -1, POINT{0, 0});
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 1200 x 900 at 50%");
    // At 50% the expected picture is 1200 / 2 by 900 / 2. Since it is reduced already, it is
    // compared at a magnification of 1.
    image_data reduced = make_resampled(composite, 600, 450, 4);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), reduced, 0, 0, 1), 0);
    // Five notches in one message still change the zoom by one step, from 50% to 25%.
    wheel(actual.window, -5, POINT{10, 10});
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 1200 x 900 at 25%");
    // Separate messages take one step each. The first reaches 12.5%, step -3, and the other two
    // change nothing because that is the lowest zoom.
    for (int notch = 0; notch < 3; ++notch) wheel(actual.window, -1, POINT{10, 10});
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 1200 x 900 at 12.5%");
    EXPECT_EQ(actual.zoom_step, -3);

    // The scroll bars move the view too.
    SendMessageW(actual.window, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(actual.window, WM_HSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
    RECT client;
    // The client size is read after the scroll and used for both axes. With a client width of 800,
    // for example, a page would be 800 but only 1200 - 800 = 400 is left, so the origin would stop
    // at 400. In y the bottom command goes straight to the last full view.
    GetClientRect(actual.window, &client);
    // A page along, as far as the composite's right edge allows.
    EXPECT_DOUBLE_EQ(actual.origin_x, std::min(client.right, 1200 - client.right));
    SendMessageW(actual.window, WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    EXPECT_DOUBLE_EQ(actual.origin_y, 900 - client.bottom);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), composite, actual.origin_x,
                                       actual.origin_y, 1),
              0);
    // Its close box closes it, as Esc does.
    SendMessageW(actual.window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(actual.window, nullptr);
}

// A 16-bit composite is shown at 8 bits: each sample rounded to the nearest
// byte, at 100 % and above; reduced at 16 bits and then rounded below it.
TEST(ActualPixels, ShowsASixteenBitCompositeRoundedToEightBits) {
    shown_main_window shown;
    temp_folder folder;
    const std::wstring background = (folder.path / L"base16.png").wstring();
    // The 16-bit background is written directly instead of through loaded_maps, whose maps have 8
    // bits a channel. The foreground stays at 8 bits, so the blend has to cope with two depths at
    // once.
    write_png(background, make_random_image16(500, 300, 3, 61));
    const std::wstring foreground = write_map(folder, L"detail.png", 20, 24, 4, 62);
    ASSERT_TRUE(load_into_panel(shown.record.background_panel, background,
                                shown.record.background_panel.own));
    ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, foreground,
                                shown.record.foreground_panel.own));
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    actual_pixels_view& actual = shown.record.actual;
    ASSERT_NE(actual.window, nullptr);
    const image_data& composite = composite_of(shown.record.composer).composite;
    // Without a 16-bit composite the comparisons below would prove nothing about the rounding, so
    // the test stops here.
    ASSERT_EQ(composite.depth, 16);
    // Scales 0..65535 to 0..255 and rounds to the nearest: 128 gives 65407 / 65535 = 0, 129 gives
    // 65662 / 65535 = 1, and 65535 gives 255. The largest sum is 16744192, which fits in 32 bits.
    const auto rounded = [](const image_data& deep) {
        image_data bytes = allocate_image(deep.width, deep.height, deep.channels);
        const size_t count = image_byte_count(deep.width, deep.height, deep.channels);
        for (size_t i = 0; i < count; ++i)
            bytes.pixels[i] =
                static_cast<uint8_t>((uint32_t{samples16(deep)[i]} * 255 + 32767) / 65535);
        return bytes;
    };
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), rounded(composite), 0, 0, 1),
              0);
    wheel(actual.window, 1, POINT{0, 0});
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), rounded(composite),
                                       actual.origin_x, actual.origin_y, 2),
              0);
    // Two messages, one step each: from 200% back to 100% and then to 50%.
    wheel(actual.window, -1, POINT{0, 0});
    wheel(actual.window, -1, POINT{0, 0});
    EXPECT_EQ(window_text(actual.window), L"Actual Pixels - 500 x 300 at 50%");
    const image_data reduced = make_resampled(composite, 250, 150, 4);
    ASSERT_EQ(reduced.depth, 16);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), rounded(reduced), 0, 0, 1), 0);
    command(shown, CMD_VIEW_LIT);
    EXPECT_EQ(actual_pixel_differences(client_pixels(actual.window), rounded(reduced), 0, 0, 1,
                                       true, default_light()),
              0);
}

// A slider move's canvas is filled on the window's thread once the blend's
// bands that hold the composite's pixels it shows are finished, whatever
// their order and wherever they cut a row, and those bands may come from
// another thread while it waits: the canvas is then the canvas filled whole,
// at each zoom from 100 % up, panned, with the composite's edges inside the
// client area, raw, lit and with the green inverted. When the move ends
// before those bands (the one holding the first or the last pixel shown),
// nothing is filled. Below 100 % nothing follows the
// bands.
TEST(ActualPixels, ASliderMovesCanvasIsFilledOnceTheRowsItShowsAreFinished) {
    // One state of the actual-pixels window: zoom as a power of two, the composite point at the
    // client area's top-left corner, and the two switches that change the colours.
    struct view_case {
        int zoom_step;
        double origin_x, origin_y;
        bool lit, inverted;
    };
    // Between them the cases cover fractional origins, negative ones that put the composite's
    // top-left edges inside the client area, and origins near its far edges. At zoom step 3 from x
    // = 620.75 only 79.25 composite pixels remain, which fill 634 client pixels.
    const view_case cases[] = {{0, 0, 0, false, false},     {0, 310.5, 95.25, true, false},
                               {0, -20, -7.5, false, true}, {1, 3, 0, false, false},
                               {3, 620.75, 13, true, true}, {2, 500, 400, false, false}};
    shown_main_window shown;
    loaded_maps maps(shown, 700, 600);
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    pump_messages();
    actual_pixels_view& actual = shown.record.actual;
    ASSERT_NE(actual.canvas_bits, nullptr);
    const image_data& composite = composite_of(shown.record.composer).composite;
    // Bands are ranges of pixel indices counted row by row, y * width + x, so a band can begin and
    // end in the middle of a row. The count is kept in 64 bits, as the band limits are.
    const int64_t pixels = int64_t{composite.width} * composite.height;
    const size_t canvas_bytes = size_t{4} * actual.canvas_width * actual.canvas_height;
    // The fixed seed repeats the same cuts and order on each run, so a failure can be reproduced.
    std::mt19937 random(5);
    for (const view_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "zoom step " << c.zoom_step << " at " << c.origin_x << ", " << c.origin_y
                     << (c.lit ? ", lit" : "") << (c.inverted ? ", green inverted" : ""));
        actual.zoom_step = c.zoom_step;
        actual.origin_x = c.origin_x;
        actual.origin_y = c.origin_y;
        actual.green_inverted = c.inverted;
        panel_view view = shown.record.view;
        view.lit = c.lit;
        view.light = light_direction{0.3f, -0.5f, 0.81f};
        actual.view = view;
        // Fills the canvas in one go from the finished composite. The copy taken next is the
        // reference for the canvases filled by way of the bands, so the state set above must not
        // change until both have been compared.
        fill_canvas(actual);
        const std::vector<uint8_t> whole(actual.canvas_bits, actual.canvas_bits + canvas_bytes);

        // Bands cut at random pixels, handed over in a random order.
        std::vector<int64_t> cuts = {0, pixels};
        for (int k = 0; k < 9; ++k)
            cuts.push_back(std::uniform_int_distribution<int64_t>(1, pixels - 1)(random));
        // Once sorted, neighbouring cuts form half-open bands that cover each pixel exactly once,
        // ten of them from nine random cuts and the two ends. Two equal cuts give an empty band,
        // which is handed over like the others.
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::pair<int64_t, int64_t>> bands;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) bands.emplace_back(cuts[k], cuts[k + 1]);
        std::shuffle(bands.begin(), bands.end(), random);
        for (bool from_another_thread : {false, true}) {
            SCOPED_TRACE(from_another_thread ? "bands from another thread" : "bands first");
            // Overwrites the previous picture with a pattern, so the comparison can't pass on
            // pixels left over from the fill before.
            std::memset(actual.canvas_bits, 0xA5, canvas_bytes);
            canvas_following following;
            // The follower reports finished bands into `following`, which the drawing call then
            // reads. Both are new for each run, because a run that has ended can't stand for the
            // next one.
            const composite_follower follower = follow_in_canvas(actual, view, following);
            ASSERT_TRUE(follower);
            ASSERT_TRUE(following_canvas(following));
            // Plays the part of the blend: hands over the bands and then ends the move. The end
            // has to come after the last band, since it tells the waiting side that no more will
            // arrive.
            const auto move = [&] {
                for (const auto& [begin, end] : bands) follower(composite, begin, end);
                end_following(following);
            };
            std::thread blending;
            if (from_another_thread)
                blending = std::thread(move);
            else
                move();
            // Called on this thread in both runs. In the first, the bands are already in; in the
            // second, they may still be arriving, and the call has to wait for those it needs.
            EXPECT_TRUE(draw_canvas_when_ready(actual, following));
            // The needed bands may be in while others are still being handed over, so the thread
            // is joined before the objects it refers to go out of scope. Destroying a thread that
            // is still joinable would also end the program.
            if (blending.joinable()) blending.join();
            size_t first = 0;
            while (first < canvas_bytes && actual.canvas_bits[first] == whole[first]) ++first;
            // The byte index is turned back into a canvas position, four bytes a pixel: on a
            // canvas 1000 wide, byte 4100 is pixel 1025, at 25, 1.
            EXPECT_EQ(first, canvas_bytes) << "canvas pixel " << first / 4 % actual.canvas_width
                                           << ", " << first / 4 / actual.canvas_width;
        }
        // The band holding the first or the last composite pixel the canvas
        // shows never comes.
        const double magnify = std::pow(2.0, c.zoom_step);
        // Works out which composite row a client row shows, clamped to the image because the
        // client area may reach beyond it. An origin of -7.5 gives -8 and is clamped to row 0.
        const auto shown_row = [&](int y) {
            return std::clamp(static_cast<int>(std::floor(c.origin_y + y / magnify)), 0,
                              composite.height - 1);
        };
        const auto shown_column = [&](int x) {
            return std::clamp(static_cast<int>(std::floor(c.origin_x + x / magnify)), 0,
                              composite.width - 1);
        };
        // For the view at 310.5, 95.25 the first pixel shown is row 95, column 310, so its index
        // is 95 * 700 + 310 = 66810.
        const int64_t first_shown = int64_t{shown_row(0)} * composite.width + shown_column(0);
        const int64_t last_shown = int64_t{shown_row(actual.canvas_height - 1)} * composite.width +
                                   shown_column(actual.canvas_width - 1);
        for (const int64_t missing : {first_shown, last_shown}) {
            SCOPED_TRACE(testing::Message() << "without the band of pixel " << missing);
            std::memset(actual.canvas_bits, 0xA5, canvas_bytes);
            canvas_following following;
            const composite_follower follower = follow_in_canvas(actual, view, following);
            // Hands over all the bands except the one that contains the missing pixel. The move is
            // then ended before drawing is tried, so the call finds that a needed band can't come
            // any more and returns false.
            for (const auto& [begin, end] : bands)
                if (missing < begin || missing >= end) follower(composite, begin, end);
            end_following(following);
            EXPECT_FALSE(draw_canvas_when_ready(actual, following));
            // The pattern is still in place, so the refused call has not begun to draw at the
            // canvas's first pixel.
            EXPECT_EQ(actual.canvas_bits[0], 0xA5);
        }
    }
    // At 50% the request gives back an empty follower and leaves `following` inactive, which is
    // how a caller learns that the canvas has to be filled some other way.
    actual.zoom_step = -1;
    canvas_following following;
    EXPECT_FALSE(follow_in_canvas(actual, shown.record.view, following));
    EXPECT_FALSE(following_canvas(following));
}

TEST(ActualPixels, WithoutACompositeShowsItsBackgroundAndSaysSo) {
    shown_main_window shown;
    command(shown, CMD_VIEW_ACTUAL_PIXELS);
    ASSERT_NE(shown.record.actual.window, nullptr);
    EXPECT_EQ(window_text(shown.record.actual.window), L"Actual Pixels - no composite");
    // The two points lie apart and different channels are read, so the grey is seen to cover more
    // than a corner.
    const client_pixels seen(shown.record.actual.window);
    EXPECT_EQ(seen.canvas.pixel(5, 5)[0], 96);
    EXPECT_EQ(seen.canvas.pixel(200, 300)[2], 96);
}

// A key pressed with Ctrl (and Shift) as the message loop sees it, sent to
// `target` (the window with the focus).
bool translate_key(const shown_main_window& shown, HWND target, WORD key, bool shift) {
    HACCEL table = LoadAcceleratorsW(test_instance(), MAKEINTRESOURCEW(IDC_QUILLFEN));
    // Accelerators take Ctrl and Shift from the thread's key state and not from the message, so
    // the state is set around the call. 0x80 is the bit that marks a key as down.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    MSG message = {};
    message.hwnd = target;
    message.message = WM_KEYDOWN;
    message.wParam = key;
    message.lParam = 1;
    const bool translated = translate_shortcut(shown.record, table, message);
    // Both keys are released again, whatever they were before. Otherwise later calls in the same
    // process would still see Ctrl held, and the plain letter tested below would count as a
    // shortcut.
    keys[VK_CONTROL] = 0;
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return translated;
}

TEST(Shortcuts, CtrlKeysRunTheirCommandsFromAnyWindowOfTheProgram) {
    shown_main_window shown;
    // The slider has the focus, as after a drag: the commands still reach the main window.
    SetFocus(shown.record.slider);
    {
        // The dialogs are modal, so each call returns only after the driver has cancelled the
        // dialog it opened. The driver lives in its own block, so that the one made further down
        // starts with an empty list.
        dialog_driver driver([](HWND dialog) { press_cancel(dialog); });
        EXPECT_TRUE(translate_key(shown, shown.record.slider, 'O', false));
        EXPECT_TRUE(translate_key(shown, shown.record.slider, 'O', true));
        ASSERT_EQ(driver.seen().size(), 2u);
        for (const auto& seen : driver.seen()) EXPECT_EQ(seen.caption, L"Open Image");
        // Ctrl+S before there is a composite opens nothing.
        translate_key(shown, shown.record.slider, 'S', false);
        EXPECT_EQ(driver.seen().size(), 2u);
    }
    EXPECT_TRUE(translate_key(shown, shown.record.slider, 'L', false));
    EXPECT_TRUE(shown.record.view.lit);
    EXPECT_EQ(lit_item_state(shown), static_cast<UINT>(MF_CHECKED));
    EXPECT_TRUE(translate_key(shown, shown.window(), '1', false));
    ASSERT_NE(shown.record.actual.window, nullptr);
    // From the actual-pixels window, Ctrl+L still switches the view.
    EXPECT_TRUE(translate_key(shown, shown.record.actual.window, 'L', false));
    EXPECT_FALSE(shown.record.view.lit);

    // Only now is there a composite, so the same Ctrl+S that opened nothing before has something
    // to save and shows its dialog. It is sent to a panel this time, another window than the
    // slider.
    loaded_maps maps(shown, 30, 30);
    dialog_driver driver([](HWND dialog) { press_cancel(dialog); });
    EXPECT_TRUE(translate_key(shown, shown.record.background_panel.own, 'S', false));
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].caption, L"Save Image");
    // Plain letters are typing.
    MSG plain = {};
    // The same letter ran a command above; here the key state no longer has Ctrl down, so the
    // message must be left for ordinary handling.
    plain.hwnd = shown.window();
    plain.message = WM_KEYDOWN;
    plain.wParam = 'L';
    HACCEL table = LoadAcceleratorsW(test_instance(), MAKEINTRESOURCEW(IDC_QUILLFEN));
    EXPECT_FALSE(translate_shortcut(shown.record, table, plain));
}

TEST(CommandLine, NamesTheFilesAfterTheProgramWithQuotesAsTheShellWritesThem) {
    // The program's own name is dropped, quoted or not, and quotes around a path are removed while
    // its spaces stay. An empty pair of quotes yields no file, so b.png moves up to first place.
    const struct {
        const wchar_t* line;
        std::vector<std::wstring> files;
    } cases[] = {
        {L"quillfen.exe", {}},
        {L"\"C:\\Program Files\\quillfen.exe\" base.png", {L"base.png"}},
        {L"quillfen.exe \"C:\\maps\\rock base.png\" detail.tga",
         {L"C:\\maps\\rock base.png", L"detail.tga"}},
        {L"quillfen.exe a.png b.png c.png", {L"a.png", L"b.png", L"c.png"}},
        {L"quillfen.exe \"\" b.png", {L"b.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(command_line_files(c.line), c.files);
}

TEST(CommandLine, TwoFilesMakeACompositeAndAMissingOneIsReportedAsAFailedOpen) {
    temp_folder folder;
    const std::wstring base = write_map(folder, L"base.png", 40, 30, 3, 51);
    // Taken by its content, whatever its name says.
    const std::wstring detail = write_map(folder, L"detail.data", 20, 20, 3, 52);
    {
        shown_main_window shown;
        // The first file goes to the background and the second to the foreground. The third is
        // given to see that it does not replace the foreground, whose name is checked below.
        open_command_line_files(shown.record, {base, detail, base});
        EXPECT_TRUE(has_image(shown.record.background_panel.source));
        EXPECT_TRUE(has_image(shown.record.foreground_panel.source));
        EXPECT_EQ(shown.record.foreground_panel.name, L"detail.data");
        EXPECT_TRUE(shown.record.composite_panel.bitmap);
        EXPECT_TRUE(has_image(composite_of(shown.record.composer).composite));
    }
    // The first window is gone by now, as its block has ended, so this one starts without any
    // maps.
    shown_main_window shown;
    const std::wstring missing = (folder.path / L"missing.png").wstring();
    dialog_driver driver([](HWND dialog) { press_ok(dialog); });
    // The missing file still takes the background's place: the second file goes to the foreground,
    // as it would have done had the first one opened. One dialog is expected, for the one file
    // that failed.
    open_command_line_files(shown.record, {missing, detail});
    ASSERT_EQ(driver.seen().size(), 1u);
    // The message a failed open gives.
    const std::wstring expected =
        file_failure_text(L"open", missing, load_image(missing).result.reason);
    // The expected text is built from the reason that a direct load of the same missing path
    // gives, so the test does not depend on the wording of that reason.
    EXPECT_EQ(driver.seen()[0].text, expected);
    EXPECT_EQ(driver.seen()[0].caption, L"Quillfen");
    EXPECT_FALSE(shown.record.background_panel.bitmap);
    EXPECT_FALSE(has_image(shown.record.background_panel.source));
    EXPECT_TRUE(has_image(shown.record.foreground_panel.source));
    // With only one of the two maps loaded there is nothing to blend, so the composite panel stays
    // empty.
    EXPECT_FALSE(shown.record.composite_panel.bitmap);
}

}  // namespace
