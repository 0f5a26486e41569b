// The cursor during long work: the wait cursor while a map loads, its first
// composite is made and a file is saved, the arrow while a message box waits
// for the user, and the cursor of before once the work is over, also when it failed.
#include "ui/wait_cursor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "res/resource_ids.h"
#include "tests/support/temp_folder.h"
#include "tests/ui/window_harness.h"
#include "ui/image_panel.h"

using namespace quillfen;

namespace {

HCURSOR arrow() { return LoadCursorW(nullptr, IDC_ARROW); }
HCURSOR hourglass() { return LoadCursorW(nullptr, IDC_WAIT); }

// Large enough that the save takes a while, so that a second thread can watch it.
constexpr int large_map = 1024;

struct loaded_window {
    shown_main_window shown;
    temp_folder folder;
    loaded_window(int width, int height) {
        for (image_window* panel :
             {&shown.record.background_panel, &shown.record.foreground_panel}) {
            const std::wstring path = write_map(
                folder, panel == &shown.record.background_panel ? L"base.png" : L"detail.png",
                width, height, 3, panel == &shown.record.background_panel ? 51 : 52);
            EXPECT_TRUE(load_into_panel(*panel, path, panel->own));
        }
        // The user points at the window: the cursor it shows is the arrow.
        SetCursor(arrow());
    }
};

// Watches, from a thread of its own, the cursor of the user-interface thread
// while any file but `target` lies in `folder`: the save's file under its
// temporary name, which exists exactly while the save is under way.
class save_watcher {
public:
    save_watcher(std::filesystem::path folder, std::filesystem::path target, HWND window)
        : folder_(std::move(folder)), target_(std::move(target)), window_(window) {
        const DWORD watched = GetCurrentThreadId();
        thread_ = std::thread([this, watched] { watch(watched); });
    }
    ~save_watcher() { stop(); }
    save_watcher(const save_watcher&) = delete;
    save_watcher& operator=(const save_watcher&) = delete;

    // How many pixels of the window's client area the screen showed otherwise than
    // the window had painted them, as the save began: a dialog closed over the
    // window and not painted over yet.
    long stale_pixels_when_begun() const { return stale_pixels_; }

    // The cursors seen while the save was under way, one per look.
    const std::vector<HCURSOR>& stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    bool under_way() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            if (entry.path().filename() != target_.filename()) return true;
        }
        return false;
    }

    void watch(DWORD watched) {
        // Sharing the input state, this thread's GetCursor is the watched thread's.
        AttachThreadInput(GetCurrentThreadId(), watched, TRUE);
        while (!stopping_) {
            if (!under_way()) {
                Sleep(1);
                continue;
            }
            if (seen_.empty()) stale_pixels_ = stale_pixels(window_);
            const HCURSOR cursor = GetCursor();
            // A look counts only when the save is still under way after it: the
            // save may end between the folder's listing and the look.
            if (under_way()) seen_.push_back(cursor);
            Sleep(1);
        }
        AttachThreadInput(GetCurrentThreadId(), watched, FALSE);
    }

    // The screen's pixels against the window's own (its children included: the
    // main window does not clip them).
    static long stale_pixels(HWND window) {
        RECT client = {};
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        dib_canvas on_screen(client.right, client.bottom, RGB(0, 0, 0));
        dib_canvas painted(client.right, client.bottom, RGB(0, 0, 0));
        HDC screen = GetDC(nullptr);
        BitBlt(on_screen.dc, 0, 0, client.right, client.bottom, screen, origin.x, origin.y,
               SRCCOPY);
        ReleaseDC(nullptr, screen);
        HDC own = GetDC(window);
        BitBlt(painted.dc, 0, 0, client.right, client.bottom, own, 0, 0, SRCCOPY);
        ReleaseDC(window, own);
        GdiFlush();
        long differing = 0;
        for (int y = 0; y < client.bottom; ++y) {
            for (int x = 0; x < client.right; ++x) {
                differing += std::memcmp(on_screen.pixel(x, y), painted.pixel(x, y), 3) != 0;
            }
        }
        return differing;
    }

    std::filesystem::path folder_, target_;
    HWND window_;
    long stale_pixels_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<HCURSOR> seen_;
    std::thread thread_;
};

size_t count_of(const std::vector<HCURSOR>& cursors, HCURSOR wanted) {
    size_t count = 0;
    for (HCURSOR cursor : cursors) count += cursor == wanted ? 1 : 0;
    return count;
}

TEST(WaitCursor, HoldersShowTheirCursorAndPutBackTheOneBeforeInnermostFirst) {
    SetCursor(arrow());
    {
        const wait_cursor busy;
        EXPECT_EQ(GetCursor(), hourglass());
        {
            const arrow_cursor asking;
            EXPECT_EQ(GetCursor(), arrow());
        }
        EXPECT_EQ(GetCursor(), hourglass());
    }
    EXPECT_EQ(GetCursor(), arrow());
}

TEST(WaitCursor, ShownWhileASaveRunsAfterTheWindowIsRepaintedAndTheArrowAfterIt) {
    loaded_window window(large_map, large_map);
    const std::filesystem::path out = window.folder.path / L"out";
    std::filesystem::create_directory(out);
    const std::filesystem::path target = out / L"composite.png";
    dialog_driver driver([&](HWND dialog) {
        choose_filter(dialog, 2);
        type_file_name_and_accept(dialog, target.wstring());
    });
    save_watcher watcher(out, target, window.shown.window());
    SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    const std::vector<HCURSOR>& seen = watcher.stop();

    ASSERT_TRUE(std::filesystem::exists(target));
    ASSERT_FALSE(seen.empty()) << "the save was never seen under way";
    EXPECT_EQ(count_of(seen, hourglass()), seen.size())
        << count_of(seen, arrow()) << " of " << seen.size() << " looks saw the arrow";
    EXPECT_EQ(watcher.stale_pixels_when_begun(), 0) << "the closed dialog's place is painted first";
    EXPECT_EQ(GetCursor(), arrow()) << "the cursor of before is back";
}

TEST(WaitCursor, AFailedSaveShowsTheArrowWithItsMessageAndAfterIt) {
    loaded_window window(40, 30);
    const std::wstring target = L"Z:\\proc\\quillfen-composite.png";
    HCURSOR during_message = nullptr;
    dialog_driver driver([&](HWND dialog) {
        if (GetDlgItem(dialog, 0x47c) != nullptr) {
            type_file_name_and_accept(dialog, target);
        } else {
            during_message = GetCursor();
            press_ok(dialog);
        }
    });
    SendMessageW(window.shown.window(), WM_COMMAND, MAKEWPARAM(CMD_SAVE_MERGED, 0), 0);
    ASSERT_EQ(driver.seen().size(), 2u) << "the save dialog, then the message";
    EXPECT_EQ(during_message, arrow()) << "the message waits for the user";
    EXPECT_EQ(GetCursor(), arrow());
}

// The main window's procedure with a look at the cursor around the rebuild a
// load sets off (WM_IMAGE_LOADED, sent from inside the load).
WNDPROC main_procedure = nullptr;
std::vector<HCURSOR> around_rebuild;

LRESULT CALLBACK watching_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_IMAGE_LOADED)
        return CallWindowProcW(main_procedure, window, message, wparam, lparam);
    around_rebuild.push_back(GetCursor());
    const LRESULT result = CallWindowProcW(main_procedure, window, message, wparam, lparam);
    around_rebuild.push_back(GetCursor());
    return result;
}

TEST(WaitCursor, ShownWhileAMapLoadsAndItsFirstCompositeIsMadeAndTheArrowAfter) {
    shown_main_window shown;
    temp_folder folder;
    main_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        shown.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watching_procedure)));
    around_rebuild.clear();
    for (image_window* panel : {&shown.record.background_panel, &shown.record.foreground_panel}) {
        const std::wstring path =
            write_map(folder, panel == &shown.record.background_panel ? L"a.png" : L"b.png", 64, 48,
                      3, panel == &shown.record.background_panel ? 61 : 62);
        SetCursor(arrow());
        EXPECT_TRUE(load_into_panel(*panel, path, panel->own));
        EXPECT_EQ(GetCursor(), arrow());
    }
    SetWindowLongPtrW(shown.window(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(main_procedure));
    ASSERT_TRUE(shown.record.composite_panel.bitmap) << "the second load made the first composite";
    ASSERT_EQ(around_rebuild.size(), 4u);
    EXPECT_EQ(count_of(around_rebuild, hourglass()), 4u);
}

TEST(WaitCursor, AFailedLoadShowsTheArrowWithItsMessageAndAfterIt) {
    shown_main_window shown;
    temp_folder folder;
    const std::filesystem::path file = folder.path / L"not a map.png";
    write_file_bytes(file, "plain text");
    HCURSOR during_message = nullptr;
    dialog_driver driver([&](HWND dialog) {
        during_message = GetCursor();
        press_ok(dialog);
    });
    SetCursor(arrow());
    EXPECT_FALSE(load_into_panel(shown.record.background_panel, file.wstring(),
                                 shown.record.background_panel.own));
    ASSERT_EQ(driver.seen().size(), 1u);
    EXPECT_EQ(during_message, arrow());
    EXPECT_EQ(GetCursor(), arrow());
}

}  // namespace
