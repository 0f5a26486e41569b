// The open and save dialogs: their parameters as filled, and the real dialogs
// run and answered from a timer inside their modal loops.
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"
#include "tests/ui/window_harness.h"

using namespace quillfen;

namespace {

using filter_pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// The NUL-separated pairs of a filter string, up to the double NUL.
filter_pairs pairs_of(const wchar_t* filter) {
    // The strings must come in pairs. For "Targa File", "*.tga" and the closing NUL, the pointer
    // moves 10 + 1 and then 5 + 1 characters, and stands on the NUL that ends the loop.
    filter_pairs pairs;
    while (*filter != L'\0') {
        // Copies up to the first NUL, so the length is that of one string and the 1 added below
        // steps over its terminator.
        std::wstring text = filter;
        filter += text.size() + 1;
        std::wstring pattern = filter;
        filter += pattern.size() + 1;
        pairs.emplace_back(text, pattern);
    }
    return pairs;
}

TEST(OpenDialog, OffersImageFiltersFromAnEmptyNameWithExistingFilesOnly) {
    file_dialog dialog;
    dialog.path[0] = L'x';  // whatever was there before
    // An invented handle is enough, because it is only stored in the fields and no dialog is
    // opened.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    prepare_open_dialog(dialog, owner);
    const OPENFILENAMEW& f = dialog.fields;
    EXPECT_EQ(f.lStructSize, sizeof(OPENFILENAMEW));
    EXPECT_EQ(f.hwndOwner, owner);
    EXPECT_STREQ(f.lpstrTitle, L"Open Image");
    const filter_pairs expected = {
        {L"All Image Files", L"*.bmp;*.png;*.jpg;*.jpeg;*.tga;*.psd;*.dds"},
        {L"Windows Bitmap", L"*.bmp"},
        {L"Portable Network Graphics", L"*.png"},
        {L"JPEG File Interchange Format", L"*.jpg;*.jpeg"},
        {L"Targa File", L"*.tga"},
        {L"Photoshop", L"*.psd"},
        {L"All Files", L"*.*"}};
    // The order counts as well as the content, since the dialog refers to filters by their place
    // in the list.
    EXPECT_EQ(pairs_of(f.lpstrFilter), expected);
    // With no custom filter, 0 makes the dialog start with the first pair, all image files.
    EXPECT_EQ(f.nFilterIndex, 0u);
    // Compared as a whole, so an additional flag fails the test just as an absent one does.
    EXPECT_EQ(f.Flags, static_cast<DWORD>(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST));
    // The fields point into the same object, so a filled file_dialog that is copied would still
    // refer to the buffer of the first.
    EXPECT_EQ(f.lpstrFile, dialog.path);
    EXPECT_EQ(f.nMaxFile, 260u);
    // The dialog shows whatever the buffer holds as the initial name, so the old character must be
    // gone.
    EXPECT_EQ(dialog.path[0], L'\0');
    EXPECT_EQ(f.lpstrInitialDir, nullptr);
    EXPECT_EQ(f.lpstrDefExt, nullptr);
    EXPECT_EQ(f.lpstrCustomFilter, nullptr);
    EXPECT_EQ(f.lpfnHook, nullptr);
    EXPECT_EQ(f.hInstance, nullptr);
}

TEST(SaveDialog, OffersTheFourFormatsThenDdsWithTargaSelectedAndAsksBeforeReplacing) {
    file_dialog dialog;
    HWND owner = reinterpret_cast<HWND>(0x4321);
    prepare_save_dialog(dialog, owner);
    const OPENFILENAMEW& f = dialog.fields;
    EXPECT_EQ(f.lStructSize, sizeof(OPENFILENAMEW));
    EXPECT_EQ(f.hwndOwner, owner);
    EXPECT_STREQ(f.lpstrTitle, L"Save Image");
    const filter_pairs expected = {{L"Windows Bitmap", L"*.bmp"},
                                   {L"Portable Network Graphics", L"*.png"},
                                   {L"JPEG File Interchange Format", L"*.jpg;*.jpeg"},
                                   {L"Targa File", L"*.tga"},
                                   {L"DDS BC5 File", L"*.dds"}};
    EXPECT_EQ(pairs_of(f.lpstrFilter), expected);
    // Counted from 1, so 4 is the Targa pair. The number has to change if a pair is put in before
    // it.
    EXPECT_EQ(f.nFilterIndex, 4u);
    EXPECT_EQ(f.Flags, static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_SHOWHELP));
    EXPECT_EQ(f.lpstrFile, dialog.path);
    EXPECT_EQ(f.nMaxFile, 260u);
    EXPECT_EQ(dialog.path[0], L'\0');
    EXPECT_EQ(f.lpstrInitialDir, nullptr);
    // Without a default extension the dialog adds nothing to a name typed without one.
    EXPECT_EQ(f.lpstrDefExt, nullptr);
}

TEST(OpenDialog, ReturnsTheChosenPathOrNothingWhenCancelled) {
    shown_main_window shown;
    temp_folder folder;
    const std::wstring file = (folder.path / L"chosen.jpeg").wstring();
    image_data image = make_random_image(4, 4, 3, 1);
    // The file has to exist, because the dialog is told to accept existing files only. It holds a
    // PNG under a .jpeg name, which does not matter here as only the path is returned.
    write_png(file, image);
    release_image(image);

    std::wstring title;
    // Set up before the dialog is opened, because choose_open_path does not return until the
    // dialog has been answered.
    dialog_driver accept([&](HWND dialog) {
        title = window_text(dialog);
        type_file_name_and_accept(dialog, file);
    });
    const std::optional<std::wstring> chosen = choose_open_path(shown.window());
    ASSERT_TRUE(chosen.has_value());
    // Asks whether both paths lead to the same file, since the dialog may spell the path
    // differently from the way it was typed.
    EXPECT_TRUE(std::filesystem::equivalent(*chosen, file)) << std::filesystem::path(*chosen);
    EXPECT_EQ(title, L"Open Image");
}

TEST(OpenDialog, CancelGivesNothing) {
    shown_main_window shown;
    dialog_driver cancel([](HWND dialog) { press_cancel(dialog); });
    EXPECT_FALSE(choose_open_path(shown.window()).has_value());
    // One dialog was really shown, so the empty result comes from Cancel and not from a dialog
    // that failed to open.
    EXPECT_EQ(cancel.seen().size(), 1u);
}

TEST(SaveDialog, ReturnsTheTypedNameUnchangedWithTheFilterLeftSelected) {
    shown_main_window shown;
    temp_folder folder;
    struct {
        int choose;  // 0 leaves the preselected filter
        save_format format;
    } const cases[] = {{2, save_format::png},
                       {0, save_format::targa},
                       {1, save_format::bmp},
                       {3, save_format::jpeg},
                       {5, save_format::dds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.choose);
        // No extension is added: the format follows the filter, not the name.
        const std::wstring file = (folder.path / L"out.png").wstring();
        dialog_driver accept([&](HWND dialog) {
            if (c.choose != 0) choose_filter(dialog, c.choose);
            type_file_name_and_accept(dialog, file);
        });
        // This only asks for a path and writes no file, so the same name serves every round
        // without a question about replacing it.
        const std::optional<save_choice> choice = choose_save_path(shown.window());
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(std::filesystem::path(choice->path).filename(), L"out.png");
        // The name ends in .png throughout, so four of the five cases fail if the format is taken
        // from it.
        EXPECT_EQ(choice->format, c.format);
        ASSERT_EQ(accept.seen().size(), 1u);
        EXPECT_EQ(accept.seen()[0].caption, L"Save Image");
    }
}

TEST(SaveDialog, CancelGivesNothing) {
    shown_main_window shown;
    dialog_driver cancel([](HWND dialog) { press_cancel(dialog); });
    // No value at all, so the caller cannot take a cancelled dialog for an empty path with some
    // format.
    EXPECT_FALSE(choose_save_path(shown.window()).has_value());
}

}  // namespace
