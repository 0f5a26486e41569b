#pragma once

// The preview panels: each owns the image behind it and the bitmap it draws,
// and loads dropped or chosen files. The main window's record holds three.

#include <memory>
#include <string>
#include <string_view>

#include "core/composite_follower.h"
#include "core/image_data.h"
#include "core/lit_preview.h"
#include "ui/win32.h"

namespace quillfen {

// Sent by a panel to its parent after every load that changed its image.
inline constexpr UINT WM_IMAGE_LOADED = WM_USER + 0x1000;

// Sent by a panel to its parent while the left button is dragged over it:
// wparam is the panel's window, lparam the pointer's client position
// (MAKELPARAM of x and y, signed).
inline constexpr UINT WM_PANEL_POINTER = WM_USER + 0x1001;

// How the panels show their previews: their raw colours, or lit.
struct panel_view {
    bool lit = false;
    light_direction light = default_light();
};

inline constexpr wchar_t IMAGE_WINDOW_CLASS[] = L"image_window_class";

// One preview panel: the image behind it and the preview it draws. The
// composite panel's source and preview stay empty: its bitmap draws from the
// preview that the main window's compositor holds.
struct image_window {
    HWND parent = nullptr;  // the main window
    HWND own = nullptr;     // the panel's window
    std::wstring name;      // the file name of the source (no folder); empty with no file
    image_data source;      // full resolution: a decoded file
    image_data preview;     // the source's fitted_preview_extent, red and blue exchanged
    // What the bitmap draws when the preview cannot be drawn as it is: the
    // preview lit, or its rows copied to four bytes a pixel (GDI+ needs rows
    // of a multiple of four bytes). Empty otherwise.
    image_data drawn;
    bool green_down = false;  // the map's green points down (Y-)
    // The raw view shows the preview's green inverted: the composite's, when
    // the output's convention is not the background's.
    bool green_inverted = false;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;  // the preview shown; null when empty
    // The pixels the bitmap wraps (the preview, or `drawn`), which a paint
    // puts on the screen with GDI; empty when there is no bitmap.
    image_view shown;

    // The members go in reverse order, the bitmap before the pixels it draws
    // from; GDI+ must still be up when a panel with a bitmap goes.
    image_window() = default;
    image_window(const image_window&) = delete;
    image_window& operator=(const image_window&) = delete;
};

// Registers image_window_class for `instance`; when it is registered already,
// does nothing. Returns false when registration failed.
bool register_image_window_class(HINSTANCE instance);

// Creates a bordered panel child of `parent` at (x, y), PREVIEW_SIZE square,
// of the class registered for `instance`, with `record` as its record; sets
// the record's parent and own.
HWND create_image_window(image_window& record, HINSTANCE instance, HWND parent, int x, int y,
                         int control_id);

LRESULT CALLBACK image_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Draws the pixels of the panel's bitmap on `dc` with GDI, pixel for pixel,
// centred in a PREVIEW_SIZE square at the origin (a square preview fills it).
// Returns 0 when something was drawn and 1 when the panel is empty.
int paint_image_window(const image_window& record, HDC dc);

// Draws the panel's new pixels on its window at once, for a change that
// covers exactly what it showed before (a slider move): only the preview's
// rectangle is drawn and marked as painted, with no erase and no paint
// message. Whatever else was waiting to be painted stays waiting.
void draw_panel_now(const image_window& record);

// Fills the part of the panel's client area that `paint_image_window` leaves
// uncovered with the panel's light grey: all of it when the panel is empty.
void erase_image_window(const image_window& record, HDC dc);

// Where a preview of the given size lies in the panel: its top-left corner.
POINT preview_origin(int width, int height);

// True for the extensions a drop accepts: .bmp, .png, .jpg, .tga, .psd, any case.
bool is_droppable_file(std::wstring_view path);

// Loads the first file of a drop when its extension is accepted; releases the drop.
void drop_into_panel(image_window& record, HDROP drop);

// Loads a file into the panel and tells the parent. On failure reports the file
// and the reason in a message box and keeps the panel's previous image.
// Returns true when the image was replaced.
bool load_into_panel(image_window& record, std::wstring_view path, HWND panel_window);

// Puts a new source and preview into the panel, wrapping the preview in a new
// bitmap. Takes both images. When the bitmap cannot be made, the new images
// go, the old ones stay and it returns false.
bool replace_panel_image(image_window& record, image_data source, image_data preview);

// Makes the panel's bitmap show `preview` (display order), which its owner
// keeps while the panel shows it, as `view` says: its own pixels when they
// can be drawn as they are, else through the panel's `drawn` copy (lit, or
// rows of four bytes a pixel, or the green inverted). Replaces the old bitmap. Returns false, with
// no bitmap, when it cannot be made.
bool wrap_preview(image_window& record, image_view preview, const panel_view& view = {});

// What wrap_preview draws from, written without GDI+ and without taking a
// block, for a thread other than the window's while the panel is not
// painted: the preview itself, or the panel's `drawn` copy written over when
// it already has the preview's size. An empty view, with nothing written,
// when it would need a block of another size (wrap_preview then does it all).
image_view fill_shown_pixels_in_place(image_window& record, image_view preview,
                                      const panel_view& view);

// A slider move's lit panel shaded by the bands that finish the composite's
// preview, each band's rows as soon as they are final
// (core/composite_follower.h): follow_in_panel, before the move, gives the
// preview's follower when the view is lit and the panel's `drawn` copy has
// the size of the preview it shows, else an empty one. After the move,
// panel_followed gives the panel's pixels when every row was shaded from
// `preview` (what fill_shown_pixels_in_place would have given), else an
// empty view.
struct panel_following {
    struct plan;
    std::unique_ptr<plan> made;

    panel_following();
    ~panel_following();
    panel_following(const panel_following&) = delete;
    panel_following& operator=(const panel_following&) = delete;
};
composite_follower follow_in_panel(image_window& record, const panel_view& view,
                                   panel_following& following);
image_view panel_followed(image_window& record, image_view preview,
                          const panel_following& following);

// Makes the panel's bitmap over pixels that fill_shown_pixels_in_place gave.
// Replaces the old bitmap; returns false, with no bitmap, when it cannot be made.
bool wrap_shown_pixels(image_window& record, image_view shown);

// Empties the panel now: deletes its bitmap, then frees its images.
void release_panel_image(image_window& record);

// The GDI+ pixel format a preview of `channels` channels is drawn with.
Gdiplus::PixelFormat preview_pixel_format(int channels);

}  // namespace quillfen
