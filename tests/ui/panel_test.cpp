// The preview panels: drops, loading, and what they paint.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/resampler.h"
#include "io/image_loading.h"
#include "io/platform/usable_cores.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"

using namespace quillfen;

namespace {

// Loads the file again and compares it with the panel's source, so the expectation comes through
// the image loader and the panel's handling is what is under test. A panel without a bitmap does
// not count as holding the file, whatever its source says.
bool panel_holds(const image_window& panel, const std::wstring& path) {
    image_data expected = load_image(path).image;
    const bool same = panel.bitmap && same_image(panel.source, expected);
    return same;
}

TEST(Drop, AcceptsTheFiveImageExtensionsInAnyCaseAndIgnoresOthers) {
    shown_main_window shown;
    temp_folder folder;
    // Every file holds PNG data: only the name decides whether a drop is taken.
    const struct {
        // The rows that load end in png, bmp, jpg, tga, psd or dds, in some mix of cases. The
        // others pin the edges: jpeg is refused though jpg is taken, only the last extension
        // counts (photo.png.gif is refused, archive.gif.TGA taken), and pngx is not cut to png.
        const wchar_t* name;
        bool loads;
    } cases[] = {
        {L"photo.png", true},       {L"photo.PNG", true},      {L"photo.Png", true},
        {L"photo.bmp", true},       {L"photo.JPG", true},      {L"photo.tga", true},
        {L"photo.psd", true},       {L"photo.jpeg", false},    {L"photo.gif", false},
        {L"photo", false},          {L"photo.png.gif", false}, {L"photo.pngx", false},
        {L"archive.gif.TGA", true}, {L"normals.DDS", true},
    };
    uint32_t seed = 10;
    for (const auto& c : cases) {
        for (image_window* panel :
             {&shown.record.background_panel, &shown.record.foreground_panel}) {
            SCOPED_TRACE(
                testing::Message()
                << std::filesystem::path(c.name).string()
                << (panel == &shown.record.background_panel ? " background" : " foreground"));
            // Empties the panel so that the picture of the case before cannot pass for this one.
            release_panel_image(*panel);
            const std::wstring path = write_map(folder, c.name, 6, 5, 3, ++seed);
            send_drop(panel->own, {path});
            EXPECT_EQ(panel_holds(*panel, path), c.loads);
            if (!c.loads) {
                EXPECT_FALSE(panel->bitmap);
            }
        }
    }
}

TEST(Drop, TakesOnlyTheFirstOfSeveralFiles) {
    shown_main_window shown;
    temp_folder folder;
    const std::wstring first = write_map(folder, L"first.png", 7, 5, 3, 1);
    const std::wstring second = write_map(folder, L"second.png", 5, 7, 3, 2);
    const std::wstring third = write_map(folder, L"third.png", 9, 9, 4, 3);
    send_drop(shown.record.foreground_panel.own, {first, second, third});
    EXPECT_TRUE(panel_holds(shown.record.foreground_panel, first));
    EXPECT_FALSE(shown.record.background_panel.bitmap);
    // An ignored first file is not replaced by an accepted later one.
    send_drop(shown.record.background_panel.own, {folder.path / L"first.gif", second});
    EXPECT_FALSE(shown.record.background_panel.bitmap);
}

TEST(Drop, OnlyTheBackgroundAndForegroundPanelsAreRegisteredForDrops) {
    shown_main_window shown;
    EXPECT_TRUE(GetWindowLongW(shown.record.background_panel.own, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_TRUE(GetWindowLongW(shown.record.foreground_panel.own, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    EXPECT_FALSE(GetWindowLongW(shown.record.composite_panel.own, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST(Drop, AFileNameWithCharactersBeyondLatin1Loads) {
    shown_main_window shown;
    temp_folder folder;
    // The name holds Cyrillic, CJK and a character above U+FFFF, which takes two UTF-16 units on
    // Windows. A step that went through a narrow code page or took one unit for one character
    // could lose it.
    const std::wstring path = write_map(
        folder, L"\u043a\u0430\u0440\u0442\u0430 \u65e5\u672c \U0001F600.png", 8, 8, 3, 4);
    send_drop(shown.record.background_panel.own, {path});
    EXPECT_TRUE(panel_holds(shown.record.background_panel, path));
}

TEST(Load, PanelKeepsTheSourceAndAFittedPreviewWithRedAndBlueExchanged) {
    shown_main_window shown;
    temp_folder folder;
    // Both passes write the same name and load into the same panel, so the second also shows a new
    // picture taking the place of one already held.
    for (int channels : {3, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::wstring path = write_map(folder, L"map.png", 30, 20, channels, 5);
        ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, path,
                                    shown.record.foreground_panel.own));
        image_data expected_source = load_image(path).image;
        image_data expected_preview = make_preview(expected_source, usable_core_count());
        EXPECT_TRUE(same_image(shown.record.foreground_panel.source, expected_source));
        EXPECT_TRUE(same_image(shown.record.foreground_panel.preview, expected_preview));
        // 30 x 20 fitted in the panel: 384 x 256.
        EXPECT_EQ(shown.record.foreground_panel.preview.width, 384);
        EXPECT_EQ(shown.record.foreground_panel.preview.height, 256);
        EXPECT_EQ(shown.record.foreground_panel.name, L"map.png");
        ASSERT_TRUE(shown.record.foreground_panel.bitmap);
        // The four-channel bitmap is declared without alpha: in PixelFormat32bppRGB the fourth
        // byte is ignored, so GDI+ does not blend the picture by it.
        EXPECT_EQ(shown.record.foreground_panel.bitmap->GetPixelFormat(),
                  channels == 3 ? PixelFormat24bppRGB : PixelFormat32bppRGB);
        EXPECT_EQ(shown.record.foreground_panel.bitmap->GetWidth(), 384u);
        EXPECT_EQ(shown.record.foreground_panel.bitmap->GetHeight(), 256u);
    }
}

TEST(Load, GreyFilesArriveAsColourAndShowLikeTheirColourCopy) {
    shown_main_window shown;
    temp_folder folder;
    // A one-channel and a two-channel PNG, written by the image code itself.
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::wstring path = write_map(folder, L"grey.png", 12, 9, channels, 6);
        ASSERT_TRUE(load_into_panel(shown.record.background_panel, path,
                                    shown.record.background_panel.own));
        EXPECT_EQ(shown.record.background_panel.source.channels, channels + 2);
        EXPECT_EQ(shown.record.background_panel.preview.channels, channels + 2);
        EXPECT_TRUE(shown.record.background_panel.bitmap);
    }
}

// The painted colour of preview pixel (x, y), the preview centred in the
// panel: the preview holds B, G, R. Only the canvas's first width x height
// pixels are compared.
void expect_painted_preview(const dib_canvas& canvas, const image_data& preview, int width,
                            int height) {
    int mismatches = 0;
    const POINT origin = preview_origin(preview.width, preview.height);
    for (int py = 0; py < preview.height; ++py) {
        for (int px = 0; px < preview.width; ++px) {
            const int x = px + origin.x;
            const int y = py + origin.y;
            // Must come before the canvas is read. A canvas of 382 holds only part of a preview of
            // 384, and the pixels beyond it have no place in the canvas to compare.
            if (x >= width || y >= height) continue;
            const BYTE* painted = canvas.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                // The canvas and the preview both hold B, G, R, so samples are compared index by
                // index with no exchange. The count rises only where they differ, and just the
                // first four are reported one by one, so a wholly wrong picture does not flood the
                // output.
                if (painted[c] != sample_at(preview, px, py, c) && ++mismatches < 5) {
                    ADD_FAILURE() << "pixel " << x << ", " << y << " sample " << c << ": painted "
                                  << int(painted[c]) << ", preview "
                                  << int(sample_at(preview, px, py, c));
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Paint, DrawsThePreviewWithRedAndBlueExchangedBack) {
    shown_main_window shown;
    temp_folder folder;
    // Red on blue shows an exchange that went the wrong way.
    image_data red_on_blue = make_filled_image(40, 40, 3, {0, 0, 255});
    for (int y = 10; y < 20; ++y) {
        for (int x = 5; x < 30; ++x) red_on_blue.pixels[(y * 40 + x) * 3] = 255;
    }
    for (int y = 10; y < 20; ++y) {
        for (int x = 5; x < 30; ++x) red_on_blue.pixels[(y * 40 + x) * 3 + 2] = 0;
    }
    const std::wstring flag = (folder.path / L"flag.png").wstring();
    write_png(flag, red_on_blue);
    release_image(red_on_blue);
    const std::wstring random3 = write_map(folder, L"random3.png", 50, 70, 3, 7);
    const std::wstring random4 = write_map(folder, L"random4.png", 50, 70, 4, 8);

    for (const std::wstring& path : {flag, random3, random4}) {
        SCOPED_TRACE(std::filesystem::path(path).filename().string());
        ASSERT_TRUE(load_into_panel(shown.record.background_panel, path,
                                    shown.record.background_panel.own));
        dib_canvas canvas(384, 384, RGB(1, 2, 3));
        EXPECT_EQ(paint_image_window(shown.record.background_panel, canvas.dc), 0);
        // GDI may batch its calls. The canvas's bits are read straight from memory, so the batch
        // has to be finished first.
        GdiFlush();
        expect_painted_preview(canvas, shown.record.background_panel.preview, 384, 384);
        if (path == flag) {
            // Top left is blue, the middle of the band red, as in the file.
            EXPECT_EQ(canvas.pixel(2, 2)[0], 255);
            EXPECT_EQ(canvas.pixel(2, 2)[2], 0);
            // The 40 x 40 file is enlarged 384 / 40 = 9.6 times, so the band covers about columns
            // 48 to 288 and rows 96 to 192, and (170, 144) is near its middle, well away from its
            // edges. Sample 0 is blue and sample 2 red.
            EXPECT_EQ(canvas.pixel(170, 144)[0], 0);
            EXPECT_EQ(canvas.pixel(170, 144)[2], 255);
        }
    }
}

TEST(Paint, AFourChannelImageLooksLikeTheSameImageWithoutAlpha) {
    shown_main_window shown;
    temp_folder folder;
    image_data opaque = make_random_image(33, 21, 3, 9);
    const std::wstring three = (folder.path / L"three.png").wstring();
    write_png(three, opaque);
    for (uint32_t alpha_seed : {1u, 2u}) {
        image_data with_alpha = add_alpha(opaque, alpha_seed);
        const std::wstring four = (folder.path / L"four.png").wstring();
        write_png(four, with_alpha);
        release_image(with_alpha);

        ASSERT_TRUE(load_into_panel(shown.record.background_panel, three,
                                    shown.record.background_panel.own));
        ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, four,
                                    shown.record.foreground_panel.own));
        // The canvases start in opposite colours, magenta and green. A pixel left undrawn or
        // blended with what was there would differ between them, which a common colour would hide.
        dib_canvas without(384, 384, RGB(255, 0, 255));
        dib_canvas with(384, 384, RGB(0, 255, 0));
        paint_image_window(shown.record.background_panel, without.dc);
        paint_image_window(shown.record.foreground_panel, with.dc);
        GdiFlush();
        // The preview of a 33 x 21 map, 384 x 244, centred: the canvases' own
        // colours show above and below it.
        const image_data& preview = shown.record.background_panel.preview;
        const POINT origin = preview_origin(preview.width, preview.height);
        int differences = 0;
        for (int y = origin.y; y < origin.y + preview.height; ++y) {
            for (int x = origin.x; x < origin.x + preview.width; ++x) {
                differences += std::memcmp(without.pixel(x, y), with.pixel(x, y), 3) != 0;
            }
        }
        EXPECT_EQ(differences, 0) << "alpha seed " << alpha_seed;
    }
}

TEST(Paint, AnEmptyPanelDrawsNothingAndShowsTheLightGreyBackground) {
    shown_main_window shown;
    dib_canvas canvas(384, 384, RGB(1, 2, 3));
    EXPECT_EQ(paint_image_window(shown.record.composite_panel, canvas.dc), 1);
    GdiFlush();
    // RGB(1, 2, 3) is stored as B, G, R, so byte 0 is 3 and byte 2 is 1: the canvas is untouched.
    EXPECT_EQ(canvas.pixel(100, 100)[0], 3);
    EXPECT_EQ(canvas.pixel(100, 100)[2], 1);

    UpdateWindow(shown.record.composite_panel.own);
    dib_canvas screen(382, 382, RGB(1, 2, 3));
    copy_from_screen(shown.record.composite_panel.own, screen);
    // The client area is 382 pixels each way, so 381 is its last column and row. 192 is the light
    // grey of the stock brush in the window class.
    for (POINT p : {POINT{0, 0}, POINT{200, 150}, POINT{381, 381}}) {
        EXPECT_EQ(screen.pixel(p.x, p.y)[0], 192);
        EXPECT_EQ(screen.pixel(p.x, p.y)[1], 192);
        EXPECT_EQ(screen.pixel(p.x, p.y)[2], 192);
    }
}

TEST(Paint, TheScreenShowsAllButTheLastTwoRowsAndColumnsOfThePreview) {
    shown_main_window shown;
    temp_folder folder;
    for (int channels : {3, 4}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const std::wstring path = write_map(folder, L"shown.png", 40, 40, channels, 11);
        ASSERT_TRUE(load_into_panel(shown.record.foreground_panel, path,
                                    shown.record.foreground_panel.own));
        // The load invalidated the panel; painting happens when messages are handled.
        pump_messages();
        RECT update;
        // False means that nothing waits to be painted: the messages just handled did the whole
        // paint, and the screen can be read.
        EXPECT_FALSE(GetUpdateRect(shown.record.foreground_panel.own, &update, FALSE));
        dib_canvas screen(382, 382, RGB(1, 2, 3));
        copy_from_screen(shown.record.foreground_panel.own, screen);
        // A 40 x 40 map gives a preview of 384 x 384, two more than the client area each way, so
        // the comparison stops at 382.
        expect_painted_preview(screen, shown.record.foreground_panel.preview, 382, 382);
    }
}

}  // namespace

namespace {

// What GDI+ draws of the panel's bitmap at the preview's place: what the
// panel's own drawing with GDI must equal pixel for pixel.
void draw_with_gdiplus(const image_window& panel, dib_canvas& canvas) {
    Gdiplus::Graphics graphics(canvas.dc);
    const int width = static_cast<int>(panel.bitmap->GetWidth());
    const int height = static_cast<int>(panel.bitmap->GetHeight());
    const POINT origin = preview_origin(width, height);
    // The size is passed although it is the bitmap's own: without it GDI+ would scale by the
    // bitmap's resolution against that of the device, and the drawing might not be pixel for
    // pixel.
    graphics.DrawImage(panel.bitmap.get(), static_cast<INT>(origin.x), static_cast<INT>(origin.y),
                       width, height);
}

}  // namespace

TEST(Paint, GdiDrawsEveryPreviewExactlyAsGdiplusDrawsItsBitmap) {
    // Random previews of every kind a panel shows: square, wide and tall, 3
    // and 4 channels, rows drawn as they are and rows copied to four bytes,
    // raw and lit.
    const struct {
        // GDI wants rows of a multiple of four bytes. 384 x 3 = 1152 is one, while 383 x 3 = 1149
        // and 1 x 3 = 3 are not; rows of four channels fit at any width.
        int width, height, channels;
        bool lit;
    } cases[] = {
        {384, 384, 3, false}, {384, 384, 4, false}, {384, 192, 3, false}, {192, 384, 3, false},
        {383, 101, 3, false}, {1, 384, 3, false},   {384, 1, 4, false},   {257, 384, 4, false},
        {384, 384, 3, true},  {383, 200, 3, true},  {200, 384, 4, true},
    };
    uint32_t seed = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.channels
                                        << (c.lit ? " lit" : " raw"));
        // A bare record for which the test opens no window: painting needs just the panel's
        // picture and a device context to draw on.
        image_window panel;
        // The preview is random at the exact size wanted rather than fitted from a source, so each
        // shape in the table is met precisely. It is moved into the panel, so the code below reads
        // panel.preview instead.
        image_data preview = make_random_image(c.width, c.height, c.channels, ++seed);
        ASSERT_TRUE(replace_panel_image(panel, make_random_image(8, 8, c.channels, seed),
                                        std::move(preview)));
        if (c.lit) {
            ASSERT_TRUE(wrap_preview(panel, panel.preview,
                                     panel_view{true, light_from_pointer(0.3f, -0.4f)}));
        }
        // Here both canvases start alike and are compared whole, so anything drawn outside the
        // preview's place by one of them counts as a difference too.
        dib_canvas with_gdi(PREVIEW_SIZE, PREVIEW_SIZE, RGB(9, 8, 7));
        dib_canvas with_gdiplus(PREVIEW_SIZE, PREVIEW_SIZE, RGB(9, 8, 7));
        EXPECT_EQ(paint_image_window(panel, with_gdi.dc), 0);
        draw_with_gdiplus(panel, with_gdiplus);
        GdiFlush();
        int differences = 0;
        for (int y = 0; y < PREVIEW_SIZE; ++y)
            for (int x = 0; x < PREVIEW_SIZE; ++x)
                differences += std::memcmp(with_gdi.pixel(x, y), with_gdiplus.pixel(x, y), 3) != 0;
        EXPECT_EQ(differences, 0);
        release_panel_image(panel);
    }
}

TEST(Paint, AnErasedPanelIsGreyOnlyAroundItsPreview) {
    shown_main_window shown;
    temp_folder folder;
    // 60 x 20: a preview of 384 x 128 with grey above and below.
    const std::wstring path = write_map(folder, L"wide.png", 60, 20, 3, 12);
    ASSERT_TRUE(
        load_into_panel(shown.record.background_panel, path, shown.record.background_panel.own));
    dib_canvas canvas(382, 382, RGB(1, 2, 3));
    erase_image_window(shown.record.background_panel, canvas.dc);
    GdiFlush();
    const image_data& preview = shown.record.background_panel.preview;
    const POINT origin = preview_origin(preview.width, preview.height);
    int wrong = 0;
    for (int y = 0; y < 382; ++y) {
        for (int x = 0; x < 382; ++x) {
            const bool inside = x >= origin.x && y >= origin.y && x < origin.x + preview.width &&
                                y < origin.y + preview.height;
            const BYTE* p = canvas.pixel(x, y);
            const bool grey = p[0] == 192 && p[1] == 192 && p[2] == 192;
            const bool untouched = p[0] == 3 && p[1] == 2 && p[2] == 1;
            // Inside the preview's place the pixel must keep the canvas's own colour, since the
            // paint will cover it and grey laid there first could flicker; outside it must be
            // grey. Each pixel that breaks its rule adds one.
            wrong += inside ? !untouched : !grey;
        }
    }
    EXPECT_EQ(wrong, 0);
}
