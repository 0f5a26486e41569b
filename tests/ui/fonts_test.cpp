// The fonts the window is drawn with: Tahoma captions that fit their places,
// the symbol font of the title-bar buttons, and CJK names in the file dialogs.
// Under Wine these need the fonts the prepared prefix is given
// (scripts/wine-environment.sh); a failure here usually means a prefix
// prepared without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/ui/window_harness.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

using namespace quillfen;

namespace {

// A control's font selected into its own device context for a scope.
class control_font_dc {
public:
    explicit control_font_dc(HWND control)
        : control_(control),
          dc_(GetDC(control)),
          previous_(SelectObject(
              dc_, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)))) {}
    ~control_font_dc() {
        SelectObject(dc_, previous_);
        ReleaseDC(control_, dc_);
    }
    control_font_dc(const control_font_dc&) = delete;
    control_font_dc& operator=(const control_font_dc&) = delete;

    HDC dc() const { return dc_; }
    SIZE extent(const std::wstring& text) const {
        SIZE size = {};
        GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size;
    }

private:
    HWND control_;
    HDC dc_;
    HGDIOBJ previous_;
};

RECT rect_in_parent(HWND child) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Where a caption's text has room: its own rectangle, up to the first sibling
// that starts inside it (the slider lies over the end of "Foreground Map").
int room_for_text(HWND caption) {
    const RECT own = rect_in_parent(caption);
    int right = own.right;
    for (HWND sibling = GetWindow(GetParent(caption), GW_CHILD); sibling != nullptr;
         sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        if (sibling == caption) continue;
        const RECT other = rect_in_parent(sibling);
        RECT overlap = {};
        if (IntersectRect(&overlap, &own, &other) && other.left > own.left) {
            right = std::min<int>(right, other.left);
        }
    }
    return right - own.left;
}

TEST(Fonts, CaptionsAreTahomaAndTheirTextEndsBeforeAnythingOverThem) {
    shown_main_window shown;
    const struct {
        const wchar_t* text;
        int room;  // pixels, from the layout
    } captions[] = {{L"Background Map", 120},
                    {L"Foreground Map", 100},
                    {L"100%", 40},
                    {L"Composited Map", 120}};
    for (const auto& caption : captions) {
        SCOPED_TRACE(testing::Message()
                     << "caption "
                     << std::string(caption.text, caption.text + std::wcslen(caption.text)));
        HWND control = FindWindowExW(shown.window(), nullptr, L"Static", caption.text);
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(room_for_text(control), caption.room);
        const control_font_dc font(control);
        EXPECT_EQ(font_family(font.dc()), L"Tahoma");
        const SIZE extent = font.extent(caption.text);
        EXPECT_LE(extent.cx, caption.room) << "the text is " << extent.cx << " pixels wide";
        EXPECT_LE(extent.cy, 16);
    }
}

// Which pixels of a canvas are ink (dark) rather than background.
std::vector<bool> ink_of(const dib_canvas& canvas, int columns) {
    std::vector<bool> ink;
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < columns; ++x) {
            const BYTE* pixel = canvas.pixel(x, y);
            ink.push_back(std::min({pixel[0], pixel[1], pixel[2]}) < 128);
        }
    }
    return ink;
}

int last_ink_column(const dib_canvas& canvas) {
    int last = -1;
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const BYTE* pixel = canvas.pixel(x, y);
            if (std::min({pixel[0], pixel[1], pixel[2]}) < 128) last = std::max(last, x);
        }
    }
    return last;
}

TEST(Fonts, TheScreenShowsTheForegroundCaptionWholeBesideTheSlider) {
    shown_main_window shown;
    HWND caption = FindWindowExW(shown.window(), nullptr, L"Static", L"Foreground Map");
    ASSERT_NE(caption, nullptr);
    const int room = room_for_text(caption);
    // The caption as a left-aligned static control draws it, on its own.
    dib_canvas alone(120, 16, PANEL_BACKGROUND);
    {
        const control_font_dc font(caption);
        HGDIOBJ previous = SelectObject(alone.dc, GetCurrentObject(font.dc(), OBJ_FONT));
        SetBkMode(alone.dc, TRANSPARENT);
        RECT all = {0, 0, 120, 16};
        DrawTextW(alone.dc, L"Foreground Map", -1, &all, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK);
        SelectObject(alone.dc, previous);
        GdiFlush();
    }
    const int last = last_ink_column(alone);
    EXPECT_GT(last, room / 2) << "the text is drawn";
    EXPECT_LT(last, room) << "the slider covers the text from column " << room;

    InvalidateRect(shown.window(), nullptr, TRUE);
    UpdateWindow(shown.window());
    pump_messages();
    dib_canvas on_screen(120, 16, RGB(255, 255, 255));
    copy_from_screen(caption, on_screen);
    EXPECT_EQ(ink_of(on_screen, room), ink_of(alone, room))
        << "the window draws the caption otherwise than its font does";
}

TEST(Fonts, TheTitleBarButtonsSymbolFontHasItsGlyphs) {
    // The caption buttons are drawn with Marlett's glyphs "0" (minimise), "1"
    // (maximise), "2" (restore) and "r" (close).
    LOGFONTW wanted = {};
    wanted.lfHeight = 16;
    wanted.lfCharSet = SYMBOL_CHARSET;
    lstrcpynW(wanted.lfFaceName, L"Marlett", LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&wanted);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    EXPECT_EQ(font_family(dc), L"Marlett");
    WORD glyphs[4] = {};
    EXPECT_EQ(GetGlyphIndicesW(dc, L"012r", 4, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 4u);
    for (WORD glyph : glyphs) EXPECT_NE(glyph, 0xffff);
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);
}

// One character drawn in black in `font`, as its pixels.
std::vector<BYTE> drawn(HFONT font, wchar_t character) {
    dib_canvas canvas(32, 32, RGB(255, 255, 255));
    HGDIOBJ previous = SelectObject(canvas.dc, font);
    SetBkMode(canvas.dc, TRANSPARENT);
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    TextOutW(canvas.dc, 4, 4, &character, 1);
    SelectObject(canvas.dc, previous);
    GdiFlush();
    return std::vector<BYTE>(canvas.bits, canvas.bits + 32 * 32 * 4);
}

TEST(Fonts, TheOpenDialogDrawsCjkNamesWithGlyphsNotBoxes) {
    shown_main_window shown;
    std::vector<BYTE> sun, book, private_use;
    dialog_driver driver([&](HWND dialog) {
        // The dialog's controls (its list of files among them) share its font.
        auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        sun = drawn(font, L'\x65e5');          // 日
        book = drawn(font, L'\x672c');         // 本
        private_use = drawn(font, L'\xe000');  // in no font here: the box for a missing glyph
        press_cancel(dialog);
    });
    EXPECT_FALSE(choose_open_path(shown.window()));
    ASSERT_EQ(driver.seen().size(), 1u);
    ASSERT_FALSE(sun.empty());
    EXPECT_NE(sun, private_use) << "日 is drawn as a box";
    EXPECT_NE(book, private_use) << "本 is drawn as a box";
    EXPECT_NE(sun, book);
}

}  // namespace
