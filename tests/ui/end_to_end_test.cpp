// The program as a user runs it: quillfen.exe in its own process, driven by
// keyboard and mouse input through its menu, dialogs and slider. The saved file
// must equal what the compose tool writes for the same maps and position.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"
#include "ui/win32.h"

using namespace quillfen;

namespace {

using namespace std::chrono_literals;

// A build path in Windows form, with backslashes, as a user would type it.
std::wstring widen(const char* text) {
    return std::filesystem::path(text).make_preferred().wstring();
}

// Waits until `condition` holds, up to `limit`.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

struct started_process {
    PROCESS_INFORMATION info{};
    explicit started_process(std::wstring command_line, WORD show = SW_SHOWDEFAULT) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (show != SW_SHOWDEFAULT) {
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = show;
        }
        const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                            0, nullptr, nullptr, &startup, &info);
        EXPECT_TRUE(started) << "error " << GetLastError();
    }
    ~started_process() {
        if (info.hProcess != nullptr) {
            if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(info.hProcess, 99);
            }
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    started_process(const started_process&) = delete;
    started_process& operator=(const started_process&) = delete;

    // The exit code, or STILL_ACTIVE when it has not ended within `limit`.
    DWORD exit_code(DWORD limit_ms) const {
        WaitForSingleObject(info.hProcess, limit_ms);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info.hProcess, &code);
        return code;
    }
};

// A top-level window of process `process_id` with this class and title.
HWND find_window(DWORD process_id, const wchar_t* window_class, const wchar_t* title) {
    struct search {
        DWORD process_id;
        const wchar_t* window_class;
        const wchar_t* title;
        HWND found;
    } s{process_id, window_class, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto& wanted = *reinterpret_cast<search*>(parameter);
            DWORD owner_process = 0;
            GetWindowThreadProcessId(window, &owner_process);
            wchar_t name[64] = {}, text[128] = {};
            GetClassNameW(window, name, 64);
            GetWindowTextW(window, text, 128);
            if (owner_process == wanted.process_id && IsWindowVisible(window) &&
                lstrcmpW(name, wanted.window_class) == 0 && lstrcmpW(text, wanted.title) == 0) {
                wanted.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The program being driven: input waits until it has handled what it was sent.
HANDLE driven_process = nullptr;

void send_inputs(std::vector<INPUT> inputs) {
    for (INPUT& input : inputs) {
        SendInput(1, &input, sizeof(INPUT));
        std::this_thread::sleep_for(15ms);
    }
    // Each slider step rebuilds a full-size composite: let it finish before the
    // next key, and before the test asks the program anything.
    std::this_thread::sleep_for(50ms);
    if (driven_process != nullptr) WaitForInputIdle(driven_process, 10000);
    std::this_thread::sleep_for(50ms);
}

INPUT key(WORD virtual_key, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

void press(WORD virtual_key) { send_inputs({key(virtual_key, false), key(virtual_key, true)}); }

void press_with_alt(WORD virtual_key) {
    send_inputs(
        {key(VK_MENU, false), key(virtual_key, false), key(virtual_key, true), key(VK_MENU, true)});
}

// Types text character by character, as a keyboard would deliver it.
void type_text(const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (wchar_t c : text) {
        for (bool up : {false, true}) {
            INPUT input = {};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = c;
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(input);
        }
    }
    send_inputs(inputs);
}

void click_at(POINT screen) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move = {};
    move.type = INPUT_MOUSE;
    move.mi.dx = (screen.x * 65535 + width / 2) / (width - 1);
    move.mi.dy = (screen.y * 65535 + height / 2) / (height - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    INPUT down = move, up = move;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    send_inputs({move, down, up});
}

std::string read_bytes(const std::filesystem::path& path) {
    std::string bytes;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        fclose(file);
    }
    return bytes;
}

// The name box and the list of file types of the common file dialogs.
constexpr int file_name_box = 0x47c;
constexpr int file_type_list = 0x470;

// What a file dialog's name box holds.
std::wstring name_box_text(HWND dialog) {
    wchar_t text[600] = {};
    GetDlgItemTextW(dialog, file_name_box, text, 600);
    return text;
}

// Opens the dialog's list of file types with Alt+T (Files of type) and
// Alt+Down, as a keyboard would. Enter may only follow while the list is
// open: where the Alt goes missing on its way to a dialog just shown, "t"
// lands in the name box instead, and Enter would save a file of that name.
// Then the box is emptied and the keys sent again. Returns whether the list
// is open.
bool open_file_type_list(HWND dialog, HWND types) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SetForegroundWindow(dialog);
        press_with_alt('T');
        press_with_alt(VK_DOWN);
        if (wait_for([&] { return SendMessageW(types, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 3s))
            return true;
        SetDlgItemTextW(dialog, file_name_box, L"");
    }
    return false;
}

// Types `path` into the dialog's focused name box, as a keyboard would. Under
// Xvfb a key now and then goes missing on its way to the dialog: then the box
// is emptied and the name typed again, so that the test goes on with the name
// it meant. Returns whether the box holds it.
bool type_file_name(HWND dialog, const std::wstring& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        type_text(path);
        if (wait_for([&] { return name_box_text(dialog) == path; }, 2s)) return true;
        SetDlgItemTextW(dialog, file_name_box, L"");
    }
    return false;
}

// Accepts the dialog only with the whole name in its box: a part of it would
// open or save another file, in whatever folder the dialog shows.
void type_file_name_and_accept(HWND dialog, const std::wstring& path) {
    if (!type_file_name(dialog, path)) {
        const std::wstring held = name_box_text(dialog);
        press(VK_ESCAPE);
        FAIL() << "the name box holds " << std::filesystem::path(held).string() << " instead of "
               << std::filesystem::path(path).string();
    }
    press(VK_RETURN);
}

// Opens a map through File and the open dialog: `downs` presses of Down choose the item.
// Down-arrow presses from the File menu's first item to "Save Merged...": past
// the foreground's and the mask's items and the separator.
constexpr int save_merged_downs = 4;

void open_through_file_menu(DWORD process_id, HWND main, int downs, const std::wstring& path) {
    SetForegroundWindow(main);
    press_with_alt('F');
    for (int i = 0; i < downs; ++i) press(VK_DOWN);
    press(VK_RETURN);
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_for([&] {
        return (dialog = find_window(process_id, L"#32770", L"Open Image")) != nullptr;
    })) << "the open dialog appears";
    // The name box has the focus when the dialog opens.
    SetForegroundWindow(dialog);
    std::this_thread::sleep_for(300ms);
    type_file_name_and_accept(dialog, path);
    if (::testing::Test::HasFatalFailure()) return;
    if (!wait_for([&] { return !IsWindow(dialog); }, 3s)) {
        FAIL() << "the open dialog stays; name box: "
               << std::filesystem::path(name_box_text(dialog)).string() << " foreground "
               << GetForegroundWindow() << " dialog " << dialog;
    }
}

TEST(EndToEnd, OpenBothSamplesMoveTheSliderSaveAsPngAndExit) {
    temp_folder folder;
    const std::filesystem::path saved = folder.path / L"composite from the window.png";
    const std::filesystem::path reference = folder.path / L"composite from the tool.png";
    const std::wstring background = widen(QUILLFEN_SAMPLES "/base_map.png");
    const std::wstring foreground = widen(QUILLFEN_SAMPLES "/detail_map.png");
    ASSERT_TRUE(std::filesystem::exists(background));
    ASSERT_TRUE(std::filesystem::exists(foreground));

    // Started minimised, as from a shortcut: the window shows normally and empty.
    started_process program(L"\"" + widen(QUILLFEN_EXE) + L"\"", SW_SHOWMINNOACTIVE);
    const DWORD id = program.info.dwProcessId;
    driven_process = program.info.hProcess;
    HWND main = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (main = find_window(id, L"main_window_class", L"Quillfen")) != nullptr; }));
    WaitForInputIdle(program.info.hProcess, 10000);
    EXPECT_FALSE(IsIconic(main));
    HWND slider = FindWindowExW(main, nullptr, L"msctls_trackbar32", nullptr);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 256);

    // The message loop translates Alt+/ and Alt+? (Shift and / on this layout)
    // into the About command; Escape closes the box.
    for (bool shifted : {false, true}) {
        SCOPED_TRACE(shifted ? "Alt+?" : "Alt+/");
        SetForegroundWindow(main);
        std::vector<INPUT> keys = {key(VK_MENU, false)};
        if (shifted) keys.push_back(key(VK_SHIFT, false));
        keys.push_back(key(VK_OEM_2, false));
        keys.push_back(key(VK_OEM_2, true));
        if (shifted) keys.push_back(key(VK_SHIFT, true));
        keys.push_back(key(VK_MENU, true));
        send_inputs(keys);
        HWND about = nullptr;
        ASSERT_TRUE(wait_for(
            [&] { return (about = find_window(id, L"#32770", L"About Quillfen")) != nullptr; }));
        SetForegroundWindow(about);
        press(VK_ESCAPE);
        ASSERT_TRUE(wait_for([&] { return !IsWindow(about); })) << "Escape closes the About box";
    }

    open_through_file_menu(id, main, 1, foreground);  // Open Foreground Image...
    // Save Merged... cannot be chosen yet: with only a foreground there is no
    // composite.
    SetForegroundWindow(main);
    press_with_alt('F');
    for (int i = 0; i < save_merged_downs; ++i) press(VK_DOWN);
    press(VK_RETURN);
    EXPECT_FALSE(
        wait_for([&] { return find_window(id, L"#32770", L"Save Image") != nullptr; }, 1500ms));
    press(VK_ESCAPE);
    press(VK_ESCAPE);
    open_through_file_menu(id, main, 0, background);  // Open Background Image....

    // Click the track left of the thumb (a page down, and the focus), then the keyboard.
    RECT track;
    GetWindowRect(slider, &track);
    click_at({track.left + 40, (track.top + track.bottom) / 2});
    ASSERT_TRUE(wait_for([&] { return SendMessageW(slider, TBM_GETPOS, 0, 0) < 256; }));
    press(VK_LEFT);
    press(VK_LEFT);
    press(VK_RIGHT);
    press(VK_LEFT);

    // File, Save Merged..., PNG filter, name.
    SetForegroundWindow(main);
    press_with_alt('F');
    for (int i = 0; i < save_merged_downs; ++i) press(VK_DOWN);
    press(VK_RETURN);
    HWND dialog = nullptr;
    ASSERT_TRUE(
        wait_for([&] { return (dialog = find_window(id, L"#32770", L"Save Image")) != nullptr; }));
    HWND types = GetDlgItem(dialog, file_type_list);
    if (!open_file_type_list(dialog, types)) {
        const std::wstring held = name_box_text(dialog);
        press(VK_ESCAPE);
        FAIL() << "the list of file types did not open; the name box holds "
               << std::filesystem::path(held).string();
    }
    press(VK_UP);
    press(VK_UP);  // from Targa File to Portable Network Graphics
    press(VK_RETURN);
    ASSERT_TRUE(wait_for([&] { return SendMessageW(types, CB_GETDROPPEDSTATE, 0, 0) == 0; }))
        << "the list of file types closes";
    EXPECT_EQ(SendMessageW(types, CB_GETCURSEL, 0, 0), 1) << "Portable Network Graphics chosen";
    press_with_alt('N');  // File name
    const std::wstring typed = saved.wstring();
    type_file_name_and_accept(dialog, typed);
    ASSERT_TRUE(wait_for([&] { return !IsWindow(dialog); })) << "the save dialog closes";
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(saved); }))
        << "name typed: " << std::filesystem::path(typed).string();
    // Asked only now, once every key has been handled.
    const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    EXPECT_GT(position, 0);
    EXPECT_LT(position, 256);
    EXPECT_EQ(FindWindowExW(main, nullptr, L"Static", L"100%"), nullptr)
        << "the label moved with the slider";

    // File, E&xit.
    SetForegroundWindow(main);
    press_with_alt('F');
    press('X');
    EXPECT_EQ(program.exit_code(15000), 0u);
    driven_process = nullptr;

    started_process tool(L"\"" + widen(QUILLFEN_COMPOSE) + L"\" --position " +
                         std::to_wstring(position) + L" --format png \"" + background + L"\" \"" +
                         foreground + L"\" \"" + reference.wstring() + L"\"");
    ASSERT_EQ(tool.exit_code(60000), 0u);
    const std::string written = read_bytes(saved);
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == read_bytes(reference))
        << "the window's PNG differs from the tool's at position " << position;
}

// What the screen shows in the middle of panel `control_id` of `main`: B, G,
// R. Read from the screen: another process's window DC reads back nothing.
std::array<BYTE, 3> panel_centre(HWND main, int control_id) {
    POINT centre = {191, 191};
    ClientToScreen(GetDlgItem(main, control_id), &centre);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, centre.x, centre.y);
    ReleaseDC(nullptr, screen);
    return {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
}

constexpr int background_panel_id = 101;
constexpr int composite_panel_id = 103;
const std::array<BYTE, 3> empty_panel = {192, 192, 192};

TEST(EndToEnd, StartedWithTwoFilesShowsTheirComposite) {
    const std::wstring background = widen(QUILLFEN_SAMPLES "/base_map.png");
    const std::wstring foreground = widen(QUILLFEN_SAMPLES "/detail_map.png");
    started_process program(L"\"" + widen(QUILLFEN_EXE) + L"\" \"" + background + L"\" \"" +
                            foreground + L"\"");
    const DWORD id = program.info.dwProcessId;
    HWND main = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (main = find_window(id, L"main_window_class", L"Quillfen")) != nullptr; }));
    WaitForInputIdle(program.info.hProcess, 10000);
    // The composite's middle pixel, as the compose tool makes it, is not the
    // empty panel's grey nor white.
    const std::array<BYTE, 3> white = {255, 255, 255};
    EXPECT_TRUE(wait_for([&] {
        const std::array<BYTE, 3> shown = panel_centre(main, composite_panel_id);
        return shown != empty_panel && shown != white;
    })) << "the composite panel shows a composite";
    // Each panel paints on its own WM_PAINT, in no set order.
    EXPECT_TRUE(wait_for([&] { return panel_centre(main, background_panel_id) != empty_panel; }))
        << "the background panel shows the base map";
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.exit_code(15000), 0u);
}

TEST(EndToEnd, BlendChoicesMadeByKeyboardSaveTheComposeToolsFile) {
    temp_folder folder;
    const std::wstring background = widen(QUILLFEN_SAMPLES "/base_map.png");
    const std::wstring foreground = widen(QUILLFEN_SAMPLES "/detail_map.png");
    const std::filesystem::path saved = folder.path / L"reoriented.png";
    const std::filesystem::path reference = folder.path / L"reoriented from the tool.png";
    started_process program(L"\"" + widen(QUILLFEN_EXE) + L"\" \"" + background + L"\" \"" +
                            foreground + L"\"");
    const DWORD id = program.info.dwProcessId;
    HWND main = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (main = find_window(id, L"main_window_class", L"Quillfen")) != nullptr; }));
    WaitForInputIdle(program.info.hProcess, 10000);
    driven_process = program.info.hProcess;
    const std::array<BYTE, 3> white = {255, 255, 255};
    ASSERT_TRUE(wait_for([&] {
        const std::array<BYTE, 3> shown = panel_centre(main, composite_panel_id);
        return shown != empty_panel && shown != white;
    })) << "the composite is there";
    // Blend, Reoriented (its mnemonic); Blend, Output Green, DirectX. Another
    // process's menu cannot be read under Wine: the saved file tells whether
    // both took.
    SetForegroundWindow(main);
    press_with_alt('B');
    press('R');
    SetForegroundWindow(main);
    press_with_alt('B');
    press('O');
    press('D');

    // Ctrl+S, PNG, the name.
    SetForegroundWindow(main);
    send_inputs({key(VK_CONTROL, false), key('S', false), key('S', true), key(VK_CONTROL, true)});
    HWND dialog = nullptr;
    ASSERT_TRUE(
        wait_for([&] { return (dialog = find_window(id, L"#32770", L"Save Image")) != nullptr; }));
    HWND types = GetDlgItem(dialog, file_type_list);
    ASSERT_TRUE(open_file_type_list(dialog, types)) << "the list of file types opens";
    press(VK_UP);
    press(VK_UP);  // from Targa File to Portable Network Graphics
    press(VK_RETURN);
    ASSERT_TRUE(wait_for([&] { return SendMessageW(types, CB_GETDROPPEDSTATE, 0, 0) == 0; }));
    press_with_alt('N');
    type_file_name_and_accept(dialog, saved.wstring());
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(saved); }));
    ASSERT_TRUE(wait_for([&] { return !IsWindow(dialog); }));
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.exit_code(15000), 0u);
    driven_process = nullptr;

    started_process tool(L"\"" + widen(QUILLFEN_COMPOSE) +
                         L"\" --position 256 --method reoriented --output-convention directx "
                         L"--format png \"" +
                         background + L"\" \"" + foreground + L"\" \"" + reference.wstring() +
                         L"\"");
    ASSERT_EQ(tool.exit_code(60000), 0u);
    const std::string written = read_bytes(saved);
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == read_bytes(reference)) << "the window's PNG differs from the tool's";
}

TEST(EndToEnd, StartedWithAMissingFileSaysSoAsAFailedOpenAndShowsAnEmptyPanel) {
    temp_folder folder;
    const std::wstring missing = (folder.path / L"no such map.png").wstring();
    started_process program(L"\"" + widen(QUILLFEN_EXE) + L"\" \"" + missing + L"\"");
    const DWORD id = program.info.dwProcessId;
    HWND message = nullptr;
    ASSERT_TRUE(
        wait_for([&] { return (message = find_window(id, L"#32770", L"Quillfen")) != nullptr; }));
    // The box's text names the file, as a failed open says it.
    HWND text = GetDlgItem(message, 0xFFFF);
    wchar_t said[1024] = {};
    GetWindowTextW(text, said, 1024);
    EXPECT_EQ(std::wstring(said).rfind(L"Could not open \"" + missing + L"\".", 0), 0u)
        << std::filesystem::path(said).string();
    PostMessageW(message, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    HWND main = nullptr;
    ASSERT_TRUE(wait_for(
        [&] { return (main = find_window(id, L"main_window_class", L"Quillfen")) != nullptr; }));
    ASSERT_TRUE(wait_for([&] { return !IsWindow(message); }));
    WaitForInputIdle(program.info.hProcess, 10000);
    // Painted again where the box was, empty.
    EXPECT_TRUE(
        wait_for([&] { return panel_centre(main, background_panel_id) == empty_panel; }, 3s));
    EXPECT_EQ(panel_centre(main, composite_panel_id), empty_panel);
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.exit_code(15000), 0u);
}

}  // namespace
