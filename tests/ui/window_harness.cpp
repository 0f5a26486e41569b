/*
 * Runs the program's main window for real, feeds it input and answers its modal dialogs, all on
 * the test's own thread. Since a modal dialog blocks the call that opened it, a thread timer does
 * the answering: the dialog's message loop dispatches the tick, which looks for a new dialog and
 * hands it to the test's action. Input helpers pump the queue before they return, so a test can
 * check the result straight away. Pixel checks go through a canvas whose memory is read directly
 * once GDI has been flushed.
 */
#include "tests/ui/window_harness.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "res/resource_ids.h"
#include "tests/support/test_images.h"
#include "ui/main_window_class.h"

namespace quillfen {

namespace {

// A timer callback gets no user pointer, so the static function finds its driver here. There is
// one slot: only one driver may live at a time.
dialog_driver* active_driver = nullptr;

// Control ids of the file dialogs' name box and filter list (dlgs.h).
constexpr int file_name_box = 0x47c;
constexpr int filter_list = 0x470;

}  // namespace

HINSTANCE test_instance() { return GetModuleHandleW(nullptr); }

shown_main_window::shown_main_window() {
    HWND window = create_main_window(test_instance(), record, L"Quillfen");
    EXPECT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    pump_messages();
}

shown_main_window::~shown_main_window() {
    // A test may have closed the window itself, so it is destroyed only if it still exists.
    if (IsWindow(record.window)) DestroyWindow(record.window);
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Keep it for whoever waits for it.
            PostQuitMessage(static_cast<int>(message.wParam));
            // Without leaving the loop here, the next PeekMessageW would fetch the quit message
            // just posted again, without end.
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void send_mouse(DWORD flags, POINT screen) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute input runs from 0 to 65535 across the primary screen, whatever its size. On a
    // screen 1920 wide, x = 1919 gives 65535 and x = 960 gives 32784.
    input.mi.dx = screen.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = screen.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    // SendInput returns before the input has reached the window's queue; the pause lets it arrive
    // so that the pump finds it.
    Sleep(20);
    pump_messages();
}

void drag_slider_thumb(const shown_main_window& shown, int steps, int step_pixels) {
    SetForegroundWindow(shown.window());
    pump_messages();
    RECT thumb = {};
    SendMessageW(shown.record.slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    // The thumb's rectangle is in the slider's client coordinates; it is converted to screen
    // coordinates as two points, its corners.
    MapWindowPoints(shown.record.slider, nullptr, reinterpret_cast<POINT*>(&thumb), 2);
    POINT at = {(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
    send_mouse(MOUSEEVENTF_MOVE, at);
    send_mouse(MOUSEEVENTF_LEFTDOWN, at);
    for (int step = 0; step < steps; ++step) {
        // The moves add up: from x = 105, three steps of 10 release the thumb at 135.
        at.x += step_pixels;
        send_mouse(MOUSEEVENTF_MOVE, at);
    }
    send_mouse(MOUSEEVENTF_LEFTUP, at);
}

void send_drop(HWND target, const std::vector<std::wstring>& paths) {
    // Each path takes its length plus a NUL, and one more NUL ends the list. Paths of 4 and 5
    // characters need 1 + 5 + 6 = 12.
    size_t characters = 1;  // the final NUL
    for (const std::wstring& path : paths) characters += path.size() + 1;
    // GHND zeroes the block, so the DROPFILES fields not set below stay 0.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
    ASSERT_NE(memory, nullptr);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::memcpy(names, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        names += path.size() + 1;
    }
    *names = L'\0';
    GlobalUnlock(memory);
    // The receiver releases the drop with DragFinish.
    SendMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

void write_png(const std::wstring& path, const image_data& image) {
    const operation_result saved = save_image(image, path, save_format::png, usable_core_count());
    // A failed assertion returns from this function only: the test is marked failed, but the
    // caller carries on.
    ASSERT_TRUE(saved) << saved.reason;
}

std::wstring window_text(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring class_name(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

dialog_driver::dialog_driver(std::function<void(HWND)> action) : action_(std::move(action)) {
    active_driver = this;
    // With no window the requested id is ignored, so the returned one must be kept for KillTimer.
    timer_ = SetTimer(nullptr, 0, 30, on_timer);
}

dialog_driver::~dialog_driver() {
    KillTimer(nullptr, timer_);
    active_driver = nullptr;
}

void CALLBACK dialog_driver::on_timer(HWND, UINT, UINT_PTR, DWORD) {
    if (active_driver != nullptr) active_driver->check();
}

void dialog_driver::check() {
    // The dialog in front is the enabled one: an open dialog disables its owner.
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found_dialog) -> BOOL {
            if (class_name(window) == L"#32770" && IsWindowVisible(window) &&
                IsWindowEnabled(window)) {
                *reinterpret_cast<HWND*>(found_dialog) = window;
                // Ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found == nullptr || std::find(handled_.begin(), handled_.end(), found) != handled_.end()) {
        return;
    }
    // Noted before the action runs: the action may let messages through, and a tick arriving then
    // must not handle the same dialog again.
    handled_.push_back(found);
    // A message box's text is its one static control with text; Windows and Wine
    // give it different control ids.
    std::wstring text;
    // Only a file dialog has the name box; its text is left empty.
    if (GetDlgItem(found, file_name_box) == nullptr) {
        for (HWND c = GetWindow(found, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            if (class_name(c) == L"Static") text += window_text(c);
        }
    }
    seen_.push_back({window_text(found), text});
    action_(found);
}

// Posted, so the timer's callback returns before the dialog acts on it.
void press_ok(HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

void press_cancel(HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void type_file_name_and_accept(HWND dialog, const std::wstring& name) {
    SetDlgItemTextW(dialog, file_name_box, name.c_str());
    // Posted, so a question the dialog asks in return runs in the modal loop, not
    // inside this timer's callback.
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

void choose_filter(HWND dialog, int index) {
    HWND list = GetDlgItem(dialog, filter_list);
    // The list counts from 0, so filter 2 is item 1. CB_SETCURSEL does not notify the dialog,
    // hence the messages below.
    SendMessageW(list, CB_SETCURSEL, index - 1, 0);
    // A choice made in the list sends both; dialogs differ in which one they read.
    for (WORD notification : {WORD{CBN_SELCHANGE}, WORD{CBN_SELENDOK}}) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(filter_list, notification),
                     reinterpret_cast<LPARAM>(list));
    }
}

dib_canvas::dib_canvas(int w, int h, COLORREF fill) : width(w), height(h) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    bits = static_cast<BYTE*>(memory);
    previous = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // GDI may batch its drawing; the flush finishes the fill before anyone reads `bits` directly.
    GdiFlush();
}

dib_canvas::~dib_canvas() {
    // A bitmap cannot be deleted while selected into a DC, so the earlier one goes back first.
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

void copy_from_screen(HWND window, dib_canvas& canvas) {
    // The window's DC has its origin at the client area's corner, so the copy starts at 0, 0.
    HDC screen = GetDC(window);
    BitBlt(canvas.dc, 0, 0, canvas.width, canvas.height, screen, 0, 0, SRCCOPY);
    ReleaseDC(window, screen);
    GdiFlush();
}

std::wstring write_map(const temp_folder& folder, const std::wstring& name, int width, int height,
                       int channels, uint32_t seed) {
    const std::wstring path = (folder.path / name).wstring();
    image_data image = make_random_image(width, height, channels, seed);
    write_png(path, image);
    return path;
}

UINT save_merged_state(HWND window) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    GetMenuItemInfoW(GetMenu(window), CMD_SAVE_MERGED, FALSE, &info);
    // Keeps only the greyed (1) and disabled (2) bits: a checked, disabled item with state 0x0A
    // gives 2.
    return info.fState & 3u;
}

std::wstring font_family(HDC dc) {
    // The first call only asks for the size, as the names follow the structure in the same buffer;
    // 0 means a font without outlines.
    const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
    if (size == 0) return L"";
    std::vector<BYTE> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (GetOutlineTextMetricsW(dc, size, metrics) == 0) return L"";
    // The name's offset counts from the start of the structure.
    return reinterpret_cast<const wchar_t*>(buffer.data() +
                                            reinterpret_cast<UINT_PTR>(metrics->otmpFamilyName));
}

}  // namespace quillfen
