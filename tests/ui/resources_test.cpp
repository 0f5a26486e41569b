// The resources compiled into the program: menu, accelerators, title string,
// About box template and icons, and the About box at work.
#include <gtest/gtest.h>

#include <cstring>

#include "res/resource_ids.h"
#include "tests/ui/window_harness.h"
#include "ui/dialogs.h"

using namespace quillfen;

namespace {

// Reads the resources of test_instance() straight from the module with Win32 calls and compares
// them with tables written out in the tests. Menus are flattened into id and text pairs,
// accelerators copied into an array, and the About box template walked field by field by a cursor
// that must follow the binary layout exactly. Other tests run the About box itself: a
// dialog_driver is set up first, because the call that opens the modal box returns only after the
// driver's callback has closed it. Those callbacks store what they see in local variables, which
// are checked once the box is gone.
struct expected_item {
    UINT id;  // 0 for a separator
    const wchar_t* text;
};

// Lists one menu level by position, without descending into popups. The texts live in a static
// buffer, so the returned pointers stay valid after the call but show the next call's texts once
// it has run. A menu may have at most 16 items, each shorter than 128 characters.
std::vector<expected_item> items_of(HMENU menu) {
    std::vector<expected_item> items;
    static wchar_t texts[16][128];
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // Built afresh for each item, because GetMenuItemInfoW overwrites cch with the length of
        // the text it found; a reused structure would cut the next, longer text.
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = texts[i];
        info.cch = 128;
        GetMenuItemInfoW(menu, i, TRUE, &info);
        // Separators are reduced to id 0 and an empty text, so an expected list can write them as
        // {0, L""} whatever the menu stores for them.
        items.push_back({(info.fType & MFT_SEPARATOR) ? 0 : info.wID,
                         (info.fType & MFT_SEPARATOR) ? L"" : texts[i]});
    }
    return items;
}

// Looks the item up by command id, which also searches the popups below the menu. When the id is
// missing the expectation fails and the zeroed state comes back, which would otherwise read as
// enabled.
UINT state_of(HMENU menu, UINT id) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    EXPECT_TRUE(GetMenuItemInfoW(menu, id, FALSE, &info));
    return info.fState;
}

void expect_items(HMENU menu, const std::vector<expected_item>& expected) {
    const std::vector<expected_item> items = items_of(menu);
    // Stops here on a count mismatch, since the loop indexes both lists by the same i. The fatal
    // assertion leaves only this helper; the calling test goes on with its next popup.
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, expected[i].id) << "item " << i;
        EXPECT_STREQ(items[i].text, expected[i].text) << "item " << i;
    }
}

TEST(Menu, FileBlendViewAndHelpPopupsWithTheirItemsInOrder) {
    // Menus and accelerator tables are numbered separately by resource type, so 109 names this
    // menu here and the shortcut table in the accelerator tests.
    HMENU menu = LoadMenuW(test_instance(), MAKEINTRESOURCEW(109));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 4);
    wchar_t title[64];
    const wchar_t* titles[] = {L"&File", L"&Blend", L"&View", L"&Help"};
    for (int i = 0; i < 4; ++i) {
        GetMenuStringW(menu, i, title, 64, MF_BYPOSITION);
        EXPECT_STREQ(title, titles[i]);
    }

    // The shortcuts follow a tab, as the menu shows them beside the text. The
    // mask's items come between the open and save items, which keep their
    // order.
    expect_items(GetSubMenu(menu, 0), {{32776, L"Open Background Image....\tCtrl+O"},
                                       {32777, L"Open Foreground Image...\tCtrl+Shift+O"},
                                       {CMD_OPEN_MASK, L"Open Mask Image..."},
                                       {CMD_CLEAR_MASK, L"Clear Mask"},
                                       {0, L""},
                                       {32778, L"Save Merged...\tCtrl+S"},
                                       {0, L""},
                                       {105, L"E&xit"}});
    HMENU blend = GetSubMenu(menu, 1);
    // Read ahead only for the ids of the four entries that open popups. Those ids are fed back
    // into the expected list, so for these entries the comparison checks just the text and the
    // place. The text pointers held here are overwritten by the next items_of call and are not
    // used.
    const std::vector<expected_item> blend_items = items_of(blend);
    // Must hold before positions 7, 9, 10 and 11 are indexed below.
    ASSERT_EQ(blend_items.size(), 12u);
    expect_items(blend, {{CMD_BLEND_TANGENT_FRAME, L"&Tangent Frame"},
                         {CMD_BLEND_REORIENTED, L"&Reoriented"},
                         {CMD_BLEND_WHITEOUT, L"&Whiteout"},
                         {CMD_BLEND_UDN, L"&UDN"},
                         {CMD_BLEND_PARTIAL_DERIVATIVE, L"&Partial Derivative"},
                         {0, L""},
                         {CMD_TILEABLE_MAPS, L"T&ileable Maps"},
                         {blend_items[7].id, L"&Detail Repeat"},
                         {0, L""},
                         {blend_items[9].id, L"&Background Green"},
                         {blend_items[10].id, L"&Foreground Green"},
                         {blend_items[11].id, L"&Output Green"}});
    expect_items(GetSubMenu(blend, 7), {{CMD_DETAIL_STRETCHED, L"&Stretched"},
                                        {CMD_DETAIL_REPEAT_1, L"&1 Across"},
                                        {CMD_DETAIL_REPEAT_2, L"&2 Across"},
                                        {CMD_DETAIL_REPEAT_4, L"&4 Across"},
                                        {CMD_DETAIL_REPEAT_8, L"&8 Across"}});
    // Row i belongs to the popup at position 9 + i of the Blend menu: background at 9, foreground
    // at 10, output at 11. Within a row the OpenGL command comes first.
    const UINT greens[3][2] = {{CMD_BACKGROUND_OPENGL, CMD_BACKGROUND_DIRECTX},
                               {CMD_FOREGROUND_OPENGL, CMD_FOREGROUND_DIRECTX},
                               {CMD_OUTPUT_OPENGL, CMD_OUTPUT_DIRECTX}};
    for (int i = 0; i < 3; ++i)
        expect_items(GetSubMenu(blend, 9 + i),
                     {{greens[i][0], L"&OpenGL (Y+)"}, {greens[i][1], L"&DirectX (Y-)"}});
    expect_items(GetSubMenu(menu, 2), {{CMD_VIEW_LIT, L"&Lit Preview\tCtrl+L"},
                                       {CMD_VIEW_ACTUAL_PIXELS, L"&Actual Pixels...\tCtrl+1"}});
    expect_items(GetSubMenu(menu, 3), {{104, L"&About ..."}});
    // A loaded menu that is not attached to a window has to be destroyed by its loader; this frees
    // its popups too.
    DestroyMenu(menu);
}

TEST(Menu, SaveMergedStartsDisabledButNotGreyedAndTheOthersEnabled) {
    HMENU menu = LoadMenuW(test_instance(), MAKEINTRESOURCEW(109));
    // MFS_DISABLED and MFS_GRAYED are both 3 in the headers; the template's
    // INACTIVE is MF_DISABLED (2) alone, which is drawn like an enabled item.
    EXPECT_EQ(state_of(menu, CMD_SAVE_MERGED) & 3u, static_cast<UINT>(MF_DISABLED));
    // Neither of the two low state bits may be set, so these items are both selectable and drawn
    // normally.
    for (UINT id : {CMD_OPEN_BACKGROUND, CMD_OPEN_FOREGROUND, CMD_OPEN_MASK, CMD_EXIT, CMD_ABOUT,
                    CMD_VIEW_LIT, CMD_VIEW_ACTUAL_PIXELS}) {
        EXPECT_EQ(state_of(menu, id) & 3u, 0u) << id;
    }
    DestroyMenu(menu);
    // The main window gets the same menu from its class.
    shown_main_window shown;
    // This handle belongs to the window, which destroys it along with itself, so the test does
    // not.
    EXPECT_EQ(state_of(GetMenu(shown.window()), CMD_SAVE_MERGED) & 3u,
              static_cast<UINT>(MF_DISABLED));
}

TEST(Accelerators, TheTableHoldsTheAboutKeysAndTheMenusShortcuts) {
    HACCEL table = LoadAcceleratorsW(test_instance(), MAKEINTRESOURCEW(109));
    ASSERT_NE(table, nullptr);
    // The entries without FVIRTKEY match a typed character, so they work wherever the keyboard
    // layout puts '?' and '/'. The FVIRTKEY ones match a key, for which the letter or digit is its
    // virtual-key code.
    const struct {
        BYTE flags;
        WORD key;
        WORD command;
    } expected[] = {
        {FALT, '?', CMD_ABOUT},
        {FALT, '/', CMD_ABOUT},
        {FVIRTKEY | FCONTROL, 'O', CMD_OPEN_BACKGROUND},
        {FVIRTKEY | FCONTROL | FSHIFT, 'O', CMD_OPEN_FOREGROUND},
        {FVIRTKEY | FCONTROL, 'S', CMD_SAVE_MERGED},
        {FVIRTKEY | FCONTROL, 'L', CMD_VIEW_LIT},
        {FVIRTKEY | FCONTROL, '1', CMD_VIEW_ACTUAL_PIXELS},
    };
    ACCEL entries[16] = {};
    // The return value is the number of entries copied. With room for 16 and 7 expected, an extra
    // entry in the table shows up as a wrong count instead of being silently dropped.
    ASSERT_EQ(CopyAcceleratorTableW(table, entries, 16), static_cast<int>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        // FNOINVERT has no bearing on which keys match, so it is masked out. Entries are compared
        // by index, which makes their order in the table part of the expectation.
        EXPECT_EQ(entries[i].fVirt & ~FNOINVERT, expected[i].flags) << "entry " << i;
        EXPECT_EQ(entries[i].key, expected[i].key) << "entry " << i;
        EXPECT_EQ(entries[i].cmd, expected[i].command) << "entry " << i;
    }
}

TEST(Accelerators, TranslatedKeysOpenTheAboutBoxFromTheMainWindow) {
    shown_main_window shown;
    HACCEL table = LoadAcceleratorsW(test_instance(), MAKEINTRESOURCEW(109));
    // TranslateAcceleratorW checks Alt in the thread's key state.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // The high bit marks the key as held down. The state is put back right after the loop, before
    // the fatal assertion that could leave the test with Alt still down.
    keys[VK_MENU] = 0x80;
    SetKeyboardState(keys);
    // One driver serves both keys. TranslateAcceleratorW sends WM_COMMAND and waits for it, so
    // each pass of the loop stays inside the call until this callback presses OK.
    dialog_driver driver([](HWND dialog) { press_ok(dialog); });
    for (wchar_t key : {L'?', L'/'}) {
        MSG message = {};
        message.hwnd = shown.window();
        message.message = WM_SYSCHAR;
        message.wParam = key;
        message.lParam = 1 << 29;  // Alt held
        EXPECT_NE(TranslateAcceleratorW(shown.window(), table, &message), 0)
            << static_cast<int>(key);
    }
    keys[VK_MENU] = 0;
    SetKeyboardState(keys);
    ASSERT_EQ(driver.seen().size(), 2u);
    for (const auto& seen : driver.seen()) EXPECT_EQ(seen.caption, L"About Quillfen");
    // Without Alt the characters are plain typing.
    MSG message = {};
    message.hwnd = shown.window();
    message.message = WM_CHAR;
    message.wParam = L'?';
    // A result of 0 means the message was not translated: the '?' entry asks for Alt, which is up
    // again.
    EXPECT_EQ(TranslateAcceleratorW(shown.window(), table, &message), 0);
}

TEST(Strings, TitleIsQuillfen) {
    wchar_t title[100] = {};
    // LoadStringW returns the length without the terminator, and "Quillfen" has 8 letters.
    EXPECT_EQ(LoadStringW(test_instance(), 103, title, 100), 8);
    EXPECT_STREQ(title, L"Quillfen");
}

// Reads an extended dialog template.
class template_reader {
public:
    // Only borrows the data and knows no end, so the caller must read no more fields than the
    // template holds. Each read moves the position on by the size of its type.
    explicit template_reader(const void* data) : at_(static_cast<const BYTE*>(data)) {}
    WORD word() { return read<WORD>(); }
    DWORD dword() { return read<DWORD>(); }
    short coordinate() { return read<short>(); }
    BYTE byte() { return read<BYTE>(); }
    // A name or ordinal: ordinals come back as "#number".
    std::wstring name() {
        // A first word of 0xffff announces an ordinal in the next word: 0xffff, 0x0082 gives
        // "#130". Otherwise the words are characters up to a zero word, so a lone zero word gives
        // an empty string.
        if (peek_word() == 0xffff) {
            word();
            return L"#" + std::to_wstring(word());
        }
        std::wstring text;
        for (WORD c = word(); c != 0; c = word()) text += static_cast<wchar_t>(c);
        return text;
    }
    // Skips padding up to the next multiple of 4, counted from base and not from the address:
    // offset 50 moves to 52, while offset 52 stays.
    void align_to_dword(const void* base) {
        while ((at_ - static_cast<const BYTE*>(base)) % 4 != 0) ++at_;
    }

private:
    template <typename T>
    T read() {
        T value;
        // Copied bytewise because fields after a name of odd length can start at an address that
        // is not a multiple of their size.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // Looks without moving, so that name() can still read the same word as its first character.
    WORD peek_word() const {
        WORD value;
        std::memcpy(&value, at_, sizeof value);
        return value;
    }
    const BYTE* at_;
};

// The About box's line: the project's version, as the compose tool's --version prints it.
std::wstring about_text() {
    // Each char is widened on its own, which is right as long as the version is plain ASCII.
    const std::string version = QUILLFEN_VERSION;
    return L"Quillfen, Version " + std::wstring(version.begin(), version.end());
}

TEST(AboutBox, TemplateHasItsCaptionSizeStyleFontAndThreeControls) {
    HRSRC found = FindResourceW(test_instance(), MAKEINTRESOURCEW(103), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    // The pointer stays valid while the module is loaded, and nothing needs to be freed.
    const void* data = LockResource(LoadResource(test_instance(), found));
    template_reader in(data);
    EXPECT_EQ(in.word(), 1);       // version
    EXPECT_EQ(in.word(), 0xffff);  // extended template
    // Fields that the test has no expectation for are still read, because leaving one out would
    // shift everything after it.
    in.dword();                    // help id
    EXPECT_EQ(in.dword(), 0u);     // extended style
    EXPECT_EQ(in.dword(), static_cast<DWORD>(DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | WS_POPUP |
                                             WS_CAPTION | WS_SYSMENU));
    // The count is stored ahead of the position and size, so it is kept here and asserted once the
    // header has been read.
    const WORD controls = in.word();
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), 170);
    EXPECT_EQ(in.coordinate(), 62);
    EXPECT_EQ(in.name(), L"");  // no menu
    EXPECT_EQ(in.name(), L"");  // the standard dialog class
    EXPECT_EQ(in.name(), L"About Quillfen");
    // The font fields from here to the face name are present only because the style contains
    // DS_SETFONT.
    EXPECT_EQ(in.word(), 8);  // points
    in.word();                // weight
    in.byte();                // italic
    in.byte();                // character set
    EXPECT_EQ(in.name(), L"MS Shell Dlg");
    // Fatal, because the loop below reads exactly three controls and would run past the end of a
    // shorter template.
    ASSERT_EQ(controls, 3);

    struct expected_control {
        std::wstring window_class, text;
        short x, y, width, height;
        DWORD id, style;
    };
    // "#128" has two meanings here: as the text of the first control it is the icon resource 128,
    // and as the class of the last it is the predefined button class. "#130" is the predefined
    // static class.
    const expected_control expected[] = {
        {L"#130", L"#128", 14, 14, 21, 20, 0xffffffff, WS_CHILD | WS_VISIBLE | SS_ICON},
        // Classic static text: left-aligned, a group of its own, "&" shown as it is.
        {L"#130", about_text(), 42, 14, 114, 8, 0xffffffff,
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX},
        {L"#128", L"OK", 113, 41, 50, 14, IDOK,
         WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
    };
    for (const expected_control& want : expected) {
        SCOPED_TRACE(testing::Message() << "control at " << want.x << ", " << want.y);
        // Each control starts on a 4-byte boundary counted from the start of the template, while
        // the names before it can end on any even offset.
        in.align_to_dword(data);
        in.dword();  // help id
        EXPECT_EQ(in.dword(), 0u);
        EXPECT_EQ(in.dword(), want.style);
        EXPECT_EQ(in.coordinate(), want.x);
        EXPECT_EQ(in.coordinate(), want.y);
        EXPECT_EQ(in.coordinate(), want.width);
        EXPECT_EQ(in.coordinate(), want.height);
        const DWORD id = in.dword();
        // Only the low 16 bits are compared, so an unnumbered control matches whether it is stored
        // as 0xffff or as 0xffffffff.
        EXPECT_EQ(static_cast<WORD>(id), static_cast<WORD>(want.id));
        EXPECT_EQ(in.name(), want.window_class);
        EXPECT_EQ(in.name(), want.text);
        EXPECT_EQ(in.word(), 0);  // no creation data
    }
}

TEST(AboutBox, OpensOverTheClientAreaShowsItsIconAndClosesWithEnterOrEscape) {
    shown_main_window shown;
    struct {
        WPARAM key;
        INT_PTR result;
    } const cases[] = {{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}};
    for (const auto& c : cases) {
        RECT about = {};
        HICON icon = nullptr;
        dialog_driver driver([&](HWND dialog) {
            GetWindowRect(dialog, &about);
            // The first child window is the first control of the template, the icon. It is asked
            // while the box is open, as the handle of the control is gone afterwards.
            icon = reinterpret_cast<HICON>(
                SendMessageW(GetWindow(dialog, GW_CHILD), STM_GETICON, 0, 0));
            // The key goes to the focused control, as typing would.
            HWND focus = GetFocus();
            // Posted, not sent, so that the key passes through the box's own message loop. That
            // loop turns Enter into the default button and Escape into IDCANCEL; a sent message
            // would reach the control directly and close nothing.
            PostMessageW(focus, WM_KEYDOWN, c.key, 0);
        });
        const INT_PTR result = DialogBoxParamW(test_instance(), MAKEINTRESOURCEW(103),
                                               shown.window(), about_procedure, 0);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(driver.seen().size(), 1u);
        EXPECT_EQ(driver.seen()[0].caption, L"About Quillfen");
        EXPECT_NE(icon, nullptr);
        // No centring style: the box's client origin is the main window's.
        POINT client_origin = {0, 0};
        ClientToScreen(shown.window(), &client_origin);
        // The window rectangle includes the frame and caption, so it begins left of and above the
        // shared client origin. The limits leave up to 8 pixels for the frame and 40 for the
        // caption with it.
        EXPECT_GE(about.left, client_origin.x - 8);
        EXPECT_LE(about.left, client_origin.x);
        EXPECT_GE(about.top, client_origin.y - 40);
        EXPECT_LE(about.top, client_origin.y);
    }
}

TEST(AboutBox, ShowsTheVersionLineWhereTheTemplatePutsItAndTheLineFits) {
    shown_main_window shown;
    std::wstring text;
    // In dialog units at first, as left, top, right and bottom: 42, 14, 156, 22. MapDialogRect
    // turns them into pixels for the dialog's font, so the check holds at any font size.
    RECT placed = {}, expected = {42, 14, 42 + 114, 14 + 8};
    SIZE extent = {};
    std::wstring face;
    dialog_driver driver([&](HWND dialog) {
        // The second control in template order, right after the icon.
        HWND line = GetWindow(GetWindow(dialog, GW_CHILD), GW_HWNDNEXT);
        text = window_text(line);
        GetWindowRect(line, &placed);
        // Converts both corners from screen to dialog client coordinates, the system in which
        // MapDialogRect gives its result.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
        MapDialogRect(dialog, &expected);
        // Measured in the font the dialog gives the control.
        HDC dc = GetDC(line);
        auto font = reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0));
        HGDIOBJ previous = SelectObject(dc, font);
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        // Has to be asked while the control's font is still selected, before the previous one goes
        // back into the device context.
        face = font_family(dc);
        SelectObject(dc, previous);
        ReleaseDC(line, dc);
        press_ok(dialog);
    });
    DialogBoxParamW(test_instance(), MAKEINTRESOURCEW(103), shown.window(), about_procedure, 0);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(text, about_text());
    EXPECT_EQ(placed.left, expected.left);
    EXPECT_EQ(placed.top, expected.top);
    EXPECT_EQ(placed.right, expected.right);
    EXPECT_EQ(placed.bottom, expected.bottom);
    EXPECT_EQ(face, L"Tahoma") << "MS Shell Dlg stands for Tahoma";
    EXPECT_LE(extent.cx, placed.right - placed.left) << "the line is cut off";
    EXPECT_LE(extent.cy, placed.bottom - placed.top) << "the line is cut off";
}

TEST(AboutBox, ProcedureAnswers) {
    // TRUE leaves the initial focus to the system. The calls below get FALSE, which passes the
    // message on to default dialog handling; command 105 is neither OK nor Cancel. None of them
    // needs a real window.
    EXPECT_EQ(about_procedure(nullptr, WM_INITDIALOG, 0, 0), TRUE);
    EXPECT_EQ(about_procedure(nullptr, WM_COMMAND, MAKEWPARAM(105, 0), 0), FALSE);
    EXPECT_EQ(about_procedure(nullptr, WM_PAINT, 0, 0), FALSE);
    EXPECT_EQ(about_procedure(nullptr, WM_CLOSE, 0, 0), FALSE);
}

TEST(AboutBox, TheAboutCommandRunsItModallyFromTheMainWindow) {
    shown_main_window shown;
    HWND owner = nullptr;
    dialog_driver driver([&](HWND dialog) {
        // The owner can be read only while the box exists, so it is saved for the check after
        // SendMessageW returns.
        owner = GetWindow(dialog, GW_OWNER);
        press_ok(dialog);
    });
    SendMessageW(shown.window(), WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(driver.seen()[0].caption, L"About Quillfen");
    EXPECT_EQ(owner, shown.window());
    EXPECT_TRUE(IsWindow(shown.window()));
}

TEST(Icons, GroupsHoldTheirImagesAndTheWindowIconIsOne16PixelImage) {
    const struct {
        int id;
        int images;
    } groups[] = {{107, 3}, {108, 2}, {110, 1}, {128, 1}};
    for (const auto& group : groups) {
        SCOPED_TRACE(testing::Message() << "icon group " << group.id);
        HRSRC found = FindResourceW(test_instance(), MAKEINTRESOURCEW(group.id), RT_GROUP_ICON);
        ASSERT_NE(found, nullptr);
        const auto* directory =
            static_cast<const BYTE*>(LockResource(LoadResource(test_instance(), found)));
        WORD count;
        // The group header is three words: reserved, type and image count, which puts the count at
        // byte 4.
        std::memcpy(&count, directory + 4, 2);
        EXPECT_EQ(count, group.images);
        EXPECT_NE(LoadImageW(test_instance(), MAKEINTRESOURCEW(group.id), IMAGE_ICON, 0, 0,
                             LR_DEFAULTSIZE),
                  nullptr);
    }
    HRSRC small = FindResourceW(test_instance(), MAKEINTRESOURCEW(110), RT_GROUP_ICON);
    const auto* entry =
        static_cast<const BYTE*>(LockResource(LoadResource(test_instance(), small)));
    // The first image entry follows the 6-byte header and begins with one byte each for width and
    // height.
    EXPECT_EQ(entry[6], 16);  // width
    EXPECT_EQ(entry[7], 16);  // height
}

TEST(Manifest, AsksForAsInvokerAndNotForVersion6OfTheCommonControls) {
    HRSRC found = FindResourceW(test_instance(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(test_instance(), found)));
    // The resource has no terminating zero, so the length must come from SizeofResource.
    const std::string manifest(text, SizeofResource(test_instance(), found));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
    // Without this dependency the program gets the classic controls, so the assembly's name must
    // not appear at all.
    EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

}  // namespace
