// The main window as it opens: its children, their places, styles and fonts,
// its size and position, its classes, and the slider with its label.
#include <gtest/gtest.h>

#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"
#include "ui/main_window.h"
#include "ui/main_window_class.h"

using namespace quillfen;

namespace {

// One row of the table below. The rectangle is that of the whole window, border included, so a
// panel from 3 to 387 is 384 pixels wide although its client area is smaller.
struct expected_child {
    const wchar_t* window_class;
    const wchar_t* text;
    RECT rectangle;  // client coordinates of the main window
    int id;
    DWORD style;
    DWORD extended_style;
};

// Styles are compared for equality, not masked, so a child that gains a bit such as WS_TABSTOP or
// WS_CLIPSIBLINGS fails the test until its row names that bit.
constexpr DWORD child = WS_CHILD | WS_VISIBLE;

// The rows are matched to the children by index, and other tests pick children by the same
// positions (0, 1, 3 and 4 are the captions), so a child put in between shifts those after it. The
// ids do not tell children apart: the slider and the foreground panel both have 102, and the
// captions have 0. The slider starts at 490, inside the foreground caption, which runs to 510.
const expected_child expected_children[] = {
    {L"Static", L"Background Map", {3, 3, 123, 19}, 0, child, 0},
    {L"Static", L"Foreground Map", {390, 3, 510, 19}, 0, child, 0},
    {L"msctls_trackbar32", L"foreground level", {490, 3, 730, 19}, 102, child, 0},
    {L"Static", L"100%", {732, 1, 772, 17}, 0, child, 0},
    {L"Static", L"Composited Map", {777, 3, 897, 19}, 0, child, 0},
    {L"image_window_class", L"", {3, 20, 387, 404}, 101, child | WS_BORDER, WS_EX_ACCEPTFILES},
    {L"image_window_class", L"", {390, 20, 774, 404}, 102, child | WS_BORDER, WS_EX_ACCEPTFILES},
    {L"image_window_class", L"", {777, 20, 1161, 404}, 103, child | WS_BORDER, 0},
};

// Follows the sibling chain from the top of the Z order down. That is the order of creation only
// as long as nothing raises or reorders a child, so a SetWindowPos that changes the Z order would
// break the tests that index the result.
std::vector<HWND> children_in_creation_order(HWND parent) {
    std::vector<HWND> children;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        children.push_back(c);
    }
    return children;
}

RECT rectangle_in_parent(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    // GetWindowRect answers in screen coordinates. Mapping from the null window means from the
    // screen, and the count of 2 treats the RECT as two points, its top left and bottom right
    // corners.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

COLORREF brush_colour(HBRUSH brush) {
    LOGBRUSH description = {};
    GetObjectW(brush, sizeof description, &description);
    return description.lbColor;
}

TEST(MainWindowLayout, EightChildrenInOrderWithTheirClassTextPlaceIdAndStyle) {
    shown_main_window shown;
    const std::vector<HWND> children = children_in_creation_order(shown.window());
    ASSERT_EQ(children.size(), std::size(expected_children));
    for (size_t i = 0; i < children.size(); ++i) {
        const expected_child& want = expected_children[i];
        HWND c = children[i];
        SCOPED_TRACE(testing::Message() << "child " << i + 1);
        EXPECT_EQ(class_name(c), want.window_class);
        EXPECT_EQ(window_text(c), want.text);
        const RECT r = rectangle_in_parent(c);
        EXPECT_EQ(r.left, want.rectangle.left);
        EXPECT_EQ(r.top, want.rectangle.top);
        EXPECT_EQ(r.right, want.rectangle.right);
        EXPECT_EQ(r.bottom, want.rectangle.bottom);
        EXPECT_EQ(GetDlgCtrlID(c), want.id);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE)), want.style);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(c, GWL_EXSTYLE)), want.extended_style);
    }
    // The records know their windows.
    EXPECT_EQ(shown.record.slider, children[2]);
    EXPECT_EQ(shown.record.percent_label, children[3]);
    EXPECT_EQ(shown.record.background_panel.own, children[5]);
    EXPECT_EQ(shown.record.foreground_panel.own, children[6]);
    EXPECT_EQ(shown.record.composite_panel.own, children[7]);
    for (image_window* panel : {&shown.record.background_panel, &shown.record.foreground_panel,
                                &shown.record.composite_panel}) {
        EXPECT_EQ(panel->parent, shown.window());
    }
}

TEST(MainWindowLayout, PanelsHaveAClientAreaTwoPixelsSmallerThanThePreview) {
    shown_main_window shown;
    for (image_window* panel : {&shown.record.background_panel, &shown.record.foreground_panel,
                                &shown.record.composite_panel}) {
        RECT client;
        GetClientRect(panel->own, &client);
        // The border takes one pixel on each side of the 384 wide window: 384 - 2 = 382. A client
        // rectangle starts at 0, 0, so its right and bottom are its width and height.
        EXPECT_EQ(client.right, 382);
        EXPECT_EQ(client.bottom, 382);
    }
}

TEST(MainWindowLayout, OuterSizeStyleTitleAndCentringOnTheDesktop) {
    shown_main_window shown;
    RECT outer;
    GetWindowRect(shown.window(), &outer);
    EXPECT_EQ(outer.right - outer.left, 1170);
    EXPECT_EQ(outer.bottom - outer.top, 456);
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Half the space left over goes before the window, rounded toward zero: on a desktop of 1920 x
    // 1080 the window starts at (1920 - 1170) / 2 = 375 and (1080 - 456) / 2 = 312. The whole
    // desktop counts, with the part under the taskbar.
    EXPECT_EQ(outer.left, desktop.left + ((desktop.right - desktop.left) - 1170) / 2);
    EXPECT_EQ(outer.top, desktop.top + ((desktop.bottom - desktop.top) - 456) / 2);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(shown.window(), GWL_STYLE));
    EXPECT_EQ(style & ~(WS_VISIBLE | WS_CLIPSIBLINGS), 0x00CB0000u);
    EXPECT_EQ(style & WS_THICKFRAME, 0u);
    EXPECT_EQ(window_text(shown.window()), L"Quillfen");
    EXPECT_EQ(class_name(shown.window()), L"main_window_class");
}

TEST(MainWindowLayout, CaptionsHaveTheirOwnTahomaFontsOfHeight16) {
    shown_main_window shown;
    const std::vector<HWND> children = children_in_creation_order(shown.window());
    std::vector<HFONT> fonts;
    for (size_t index : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "child " << index + 1);
        auto font = reinterpret_cast<HFONT>(SendMessageW(children[index], WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW description = {};
        ASSERT_EQ(GetObjectW(font, sizeof description, &description), sizeof description);
        EXPECT_EQ(description.lfHeight, 16);
        EXPECT_EQ(description.lfWidth, 0);
        EXPECT_EQ(description.lfWeight, FW_NORMAL);
        EXPECT_EQ(description.lfCharSet, 0);
        EXPECT_EQ(description.lfItalic, 0);
        EXPECT_STREQ(description.lfFaceName, L"Tahoma");
        // Handles are compared, not descriptions: the four fonts read alike, yet each caption must
        // have a handle that none of the captions before it had.
        EXPECT_EQ(std::count(fonts.begin(), fonts.end(), font), 0) << "fonts are not shared";
        fonts.push_back(font);
    }
}

TEST(MainWindowLayout, CaptionFontsAndTheirBrushGoWithTheWindow) {
    std::vector<HFONT> fonts;
    HBRUSH brush = nullptr;
    {
        shown_main_window shown;
        for (HWND c : children_in_creation_order(shown.window())) {
            if (class_name(c) == L"Static") {
                fonts.push_back(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)));
            }
        }
        ASSERT_EQ(fonts.size(), 4u);
        for (HFONT font : fonts) EXPECT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
        HDC dc = CreateCompatibleDC(nullptr);
        brush = reinterpret_cast<HBRUSH>(
            SendMessageW(shown.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(shown.record.percent_label)));
        DeleteDC(dc);
        EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
    }
    // GetObjectType gives 0 for a handle that names no object. Nothing that makes GDI objects
    // should come between the end of the scope and these checks, because a new object might be
    // given a freed handle's value.
    for (HFONT font : fonts) EXPECT_EQ(GetObjectType(font), 0u) << "deleted";
    EXPECT_EQ(GetObjectType(brush), 0u) << "deleted";
}

// A record that goes while its window is still open takes the window with it,
// so that no window is left pointing at a record that is gone.
TEST(MainWindowRecord, DroppedWhileItsWindowIsOpenTakesTheWindowWithIt) {
    HWND window = nullptr;
    {
        main_window record;
        window = create_main_window(test_instance(), record, L"Quillfen");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(record.window, window);
    }
    EXPECT_FALSE(IsWindow(window));
    MSG message;
    // Takes out any WM_QUIT left by the window's end. Otherwise it stays with the thread, where it
    // could end the message loop of a later test. The filter leaves other posted messages alone.
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // A window destroyed first leaves its record without one.
    main_window record;
    ASSERT_NE(create_main_window(test_instance(), record, L"Quillfen"), nullptr);
    DestroyWindow(record.window);
    EXPECT_EQ(record.window, nullptr);
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

TEST(MainWindowLayout, StaticTextIsBlackAndTransparentOnOnePanelColouredBrush) {
    shown_main_window shown;
    HDC dc = CreateCompatibleDC(nullptr);
    // Both settings start away from the expected ones, so the checks pass only if the handler sets
    // them.
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkMode(dc, OPAQUE);
    const auto first = reinterpret_cast<HBRUSH>(
        SendMessageW(shown.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(shown.record.percent_label)));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(brush_colour(first), 0xAFAFAFu);
    // No control is named this time, so an equal handle shows that the brush does not depend on
    // which control asks.
    const auto second = reinterpret_cast<HBRUSH>(
        SendMessageW(shown.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0));
    EXPECT_EQ(second, first) << "one brush for the life of the window";
    DeleteDC(dc);
}

TEST(WindowClasses, MainAndPanelClassesHaveTheirStylesIconsCursorsBrushesAndMenu) {
    WNDCLASSEXW main_class = {};
    main_class.cbSize = sizeof main_class;
    ASSERT_TRUE(GetClassInfoExW(test_instance(), L"main_window_class", &main_class));
    EXPECT_EQ(main_class.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(main_class.cbClsExtra, 0);
    EXPECT_EQ(main_class.cbWndExtra, 0);
    // LoadIconW gives the shared handle of a resource on each call, so handles can be compared. If
    // the resource were missing, both sides could be null and equal, which the next line rules
    // out.
    EXPECT_EQ(main_class.hIcon, LoadIconW(test_instance(), MAKEINTRESOURCEW(110)));
    EXPECT_NE(main_class.hIcon, nullptr);
    EXPECT_EQ(main_class.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(brush_colour(main_class.hbrBackground), 0xAFAFAFu);
    EXPECT_EQ(main_class.lpszMenuName, MAKEINTRESOURCEW(109));

    WNDCLASSEXW panel_class = {};
    panel_class.cbSize = sizeof panel_class;
    ASSERT_TRUE(GetClassInfoExW(test_instance(), L"image_window_class", &panel_class));
    EXPECT_EQ(panel_class.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(panel_class.cbClsExtra, 0);
    EXPECT_EQ(panel_class.cbWndExtra, 0);
    EXPECT_EQ(panel_class.hIcon, nullptr);
    EXPECT_EQ(panel_class.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(panel_class.hbrBackground, GetStockObject(LTGRAY_BRUSH));
    EXPECT_EQ(panel_class.lpszMenuName, nullptr);

    // Registering again is a no-op that still succeeds.
    EXPECT_TRUE(register_main_window_class(test_instance()));
    EXPECT_TRUE(register_image_window_class(test_instance()));
}

TEST(Slider, StartsAtTheRightEndOfZeroTo256WithLabel100Percent) {
    shown_main_window shown;
    EXPECT_EQ(SendMessageW(shown.record.slider, TBM_GETRANGEMIN, 0, 0), 0);
    EXPECT_EQ(SendMessageW(shown.record.slider, TBM_GETRANGEMAX, 0, 0), 256);
    EXPECT_EQ(SendMessageW(shown.record.slider, TBM_GETPOS, 0, 0), 256);
    EXPECT_EQ(window_text(shown.record.percent_label), L"100%");
    const DWORD style = static_cast<DWORD>(GetWindowLongW(shown.record.slider, GWL_STYLE));
    // Horizontal and bottom are the zero values of the trackbar's styles and cannot be tested for
    // as bits, so the test asks that the bits against them are absent.
    EXPECT_EQ(style & (TBS_VERT | TBS_AUTOTICKS | TBS_NOTICKS | TBS_BOTH), 0u);
}

TEST(Slider, LabelFollowsEachScrollNotificationRoundingDown) {
    shown_main_window shown;
    const struct {
        int position;
        // Multiplied before it is divided: position 2 gives 200 / 256, which is 0, position 3
        // gives 300 / 256, which is 1, and 255 gives 25500 / 256, which is 99. Only the right end
        // reads 100%.
        const wchar_t* label;
    } cases[] = {{0, L"0%"},    {1, L"0%"},    {2, L"0%"},    {3, L"1%"},
                 {127, L"49%"}, {128, L"50%"}, {255, L"99%"}, {256, L"100%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position);
        SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, c.position);
        // Setting the position alone sends no notification: the label waits for one.
        SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, c.position),
                     reinterpret_cast<LPARAM>(shown.record.slider));
        EXPECT_EQ(window_text(shown.record.percent_label), c.label);
    }
    // Every notification code updates it, whatever it says about the position.
    SendMessageW(shown.record.slider, TBM_SETPOS, TRUE, 64);
    // The message carries position 0 and no slider handle, yet 64 x 100 / 256 = 25 is expected:
    // the label must come from the slider's own position, not from the message.
    SendMessageW(shown.window(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), 0);
    EXPECT_EQ(window_text(shown.record.percent_label), L"25%");
}

TEST(Slider, KeyboardMovesReachTheLabelThroughRealNotifications) {
    shown_main_window shown;
    SetFocus(shown.record.slider);
    for (WPARAM key : {WPARAM{VK_HOME}, WPARAM{VK_RIGHT}}) {
        SendMessageW(shown.record.slider, WM_KEYDOWN, key, 0);
        SendMessageW(shown.record.slider, WM_KEYUP, key, 0xC0000000);
    }
    // Home goes to 0 and Right one step on, to 1. The label reads 0% at both, so only the position
    // shows that the second key arrived.
    EXPECT_EQ(SendMessageW(shown.record.slider, TBM_GETPOS, 0, 0), 1);
    EXPECT_EQ(window_text(shown.record.percent_label), L"0%");
    SendMessageW(shown.record.slider, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(window_text(shown.record.percent_label), L"100%");
}

TEST(PercentText, IsPositionTimes100Over256RoundedDown) {
    for (int position = 0; position <= 256; ++position) {
        EXPECT_EQ(percent_text(position), std::to_wstring(position * 100 / 256) + L"%");
    }
}

}  // namespace
