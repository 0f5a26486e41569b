#include "ui/image_panel.h"

#include <atomic>
#include <string>
#include <utility>

#include "core/resampler.h"
#include "io/image_loading.h"
#include "io/platform/usable_cores.h"
#include "ui/failure_report.h"
#include "ui/wait_cursor.h"

namespace quillfen {

namespace {

const char* const no_memory_to_show = "there is not enough memory to show the image";

image_window* record_of(HWND window) {
    return reinterpret_cast<image_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT on_paint(image_window& record, HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr) return 1;
    const int result = paint_image_window(record, dc);
    EndPaint(window, &paint);
    return result;
}

}  // namespace

Gdiplus::PixelFormat preview_pixel_format(int channels) {
    return channels == 3 ? PixelFormat24bppRGB : PixelFormat32bppRGB;
}

bool register_image_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    if (GetClassInfoExW(instance, IMAGE_WINDOW_CLASS, &window_class)) return true;
    window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = image_window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    window_class.lpszClassName = IMAGE_WINDOW_CLASS;
    return RegisterClassExW(&window_class) != 0;
}

HWND create_image_window(image_window& record, HINSTANCE instance, HWND parent, int x, int y,
                         int control_id) {
    record.parent = parent;
    record.own = CreateWindowExW(0, IMAGE_WINDOW_CLASS, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER,
                                 x, y, PREVIEW_SIZE, PREVIEW_SIZE, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                                 instance, &record);
    return record.own;
}

LRESULT CALLBACK image_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* record = static_cast<image_window*>(creation->lpCreateParams);
        if (record != nullptr) {
            record->own = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    image_window* record = record_of(window);
    if (record == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_ERASEBKGND:
            // Only around the preview: the paint covers the rest at once.
            erase_image_window(*record, reinterpret_cast<HDC>(wparam));
            return 1;
        case WM_PAINT:
            return on_paint(*record, window);
        case WM_DROPFILES:
            drop_into_panel(*record, reinterpret_cast<HDROP>(wparam));
            return 0;
        case WM_LBUTTONDOWN:
            SetCapture(window);
            SendMessageW(record->parent, WM_PANEL_POINTER, reinterpret_cast<WPARAM>(window),
                         lparam);
            return 0;
        case WM_MOUSEMOVE:
            if (GetCapture() == window && (wparam & MK_LBUTTON) != 0)
                SendMessageW(record->parent, WM_PANEL_POINTER, reinterpret_cast<WPARAM>(window),
                             lparam);
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == window) ReleaseCapture();
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

POINT preview_origin(int width, int height) {
    return POINT{(PREVIEW_SIZE - width) / 2, (PREVIEW_SIZE - height) / 2};
}

int paint_image_window(const image_window& record, HDC dc) {
    if (!record.bitmap || !has_image(record.shown)) return 1;
    // GDI puts the rows on the screen as they are: GDI+ would convert them on
    // every paint first. The client area is two pixels smaller than
    // PREVIEW_SIZE, so the last two rows and columns of a square preview fall
    // outside it.
    const image_view& pixels = record.shown;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels.width;
    info.bmiHeader.biHeight = -pixels.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(pixels.channels * 8);
    info.bmiHeader.biCompression = BI_RGB;
    const POINT origin = preview_origin(pixels.width, pixels.height);
    SetDIBitsToDevice(dc, origin.x, origin.y, static_cast<DWORD>(pixels.width),
                      static_cast<DWORD>(pixels.height), 0, 0, 0, static_cast<UINT>(pixels.height),
                      pixels.pixels, &info, DIB_RGB_COLORS);
    return 0;
}

void draw_panel_now(const image_window& record) {
    if (record.own == nullptr || !record.bitmap || !has_image(record.shown)) return;
    HDC dc = GetDC(record.own);
    if (dc == nullptr) {
        InvalidateRect(record.own, nullptr, FALSE);
        return;
    }
    paint_image_window(record, dc);
    ReleaseDC(record.own, dc);
    const POINT origin = preview_origin(record.shown.width, record.shown.height);
    const RECT drawn = {origin.x, origin.y, origin.x + record.shown.width,
                        origin.y + record.shown.height};
    ValidateRect(record.own, &drawn);
}

void erase_image_window(const image_window& record, HDC dc) {
    RECT client = {};
    GetClientRect(record.own, &client);
    const HBRUSH grey = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    if (!record.bitmap || !has_image(record.shown)) {
        FillRect(dc, &client, grey);
        return;
    }
    // Above, below, left and right of the preview: what the paint leaves.
    const POINT origin = preview_origin(record.shown.width, record.shown.height);
    const LONG right = origin.x + record.shown.width;
    const LONG bottom = origin.y + record.shown.height;
    const RECT margins[] = {{client.left, client.top, client.right, origin.y},
                            {client.left, bottom, client.right, client.bottom},
                            {client.left, origin.y, origin.x, bottom},
                            {right, origin.y, client.right, bottom}};
    for (const RECT& margin : margins)
        if (margin.left < margin.right && margin.top < margin.bottom) FillRect(dc, &margin, grey);
}

bool is_droppable_file(std::wstring_view path) {
    const std::wstring name(path);
    const wchar_t* extension = PathFindExtensionW(name.c_str());
    for (const wchar_t* accepted : {L".bmp", L".png", L".jpg", L".tga", L".psd", L".dds"}) {
        if (lstrcmpiW(extension, accepted) == 0) return true;
    }
    return false;
}

void drop_into_panel(image_window& record, HDROP drop) {
    // Only the first file of a drop is taken.
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    std::wstring path(length, L'\0');
    const UINT copied = length > 0 ? DragQueryFileW(drop, 0, path.data(), length + 1) : 0;
    DragFinish(drop);
    if (copied == 0) return;
    path.resize(copied);
    if (is_droppable_file(path)) load_into_panel(record, path, record.own);
}

bool load_into_panel(image_window& record, std::wstring_view path, HWND panel_window) {
    // Decoding and the composite the new map sets off keep the window busy.
    const wait_cursor busy;
    // Decode into new records first, so a file that fails leaves the panel (and
    // with it the composite) as it was.
    loaded_image loaded = load_image(path);
    if (!loaded.result) {
        report_file_failure(record.parent, L"open", path, loaded.result.reason);
        return false;
    }
    image_data source = std::move(loaded.image);
    image_data preview = make_preview(source, usable_core_count());
    if (!has_image(preview) ||
        !replace_panel_image(record, std::move(source), std::move(preview))) {
        report_file_failure(record.parent, L"open", path, no_memory_to_show);
        return false;
    }
    const std::wstring whole(path);
    record.name = PathFindFileNameW(whole.c_str());
    InvalidateRect(panel_window, nullptr, TRUE);
    SendMessageW(record.parent, WM_IMAGE_LOADED, 0, 0);
    return true;
}

namespace {

// A bitmap drawing straight from `pixels`; null when it cannot be made
// (GDI+'s own allocation gives null rather than throwing). GDI+ only reads
// the pixels of a bitmap that is drawn and never locked.
std::unique_ptr<Gdiplus::Bitmap> bitmap_over(image_view pixels) {
    if (!has_image(pixels)) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(
        pixels.width, pixels.height, pixels.channels * pixels.width,
        preview_pixel_format(pixels.channels), const_cast<BYTE*>(pixels.pixels)));
    if (bitmap && bitmap->GetLastStatus() != Gdiplus::Ok) bitmap.reset();
    return bitmap;
}

// True when GDI+ can draw the preview's own rows: they must be a multiple of
// four bytes long.
bool drawable_as_it_is(image_view preview) {
    return (static_cast<int64_t>(preview.width) * preview.channels) % 4 == 0;
}

// Four bytes a pixel: the preview's B, G (or 255 - G), R and 255.
void copy_to_four_channels(image_view preview, bool green_inverted, image_data& drawn) {
    const size_t pixels = static_cast<size_t>(preview.width) * static_cast<size_t>(preview.height);
    const size_t step = static_cast<size_t>(preview.channels);
    const uint8_t flip = green_inverted ? 255 : 0;
    for (size_t i = 0; i < pixels; ++i) {
        drawn.pixels[i * 4] = preview.pixels[i * step];
        drawn.pixels[i * 4 + 1] = static_cast<uint8_t>(preview.pixels[i * step + 1] ^ flip);
        drawn.pixels[i * 4 + 2] = preview.pixels[i * step + 2];
        drawn.pixels[i * 4 + 3] = 255;
    }
}

// The bitmap that shows `preview` as `view` says, with the copy it draws
// from in `drawn` (kept and written over when its size fits, emptied when
// the preview is drawn as it is). Null when memory runs out.
std::unique_ptr<Gdiplus::Bitmap> bitmap_for(image_view preview, const panel_view& view,
                                            bool green_down, bool green_inverted, image_data& drawn,
                                            image_view& shown) {
    shown = {};
    if (!has_image(preview)) return nullptr;
    if (!view.lit && !green_inverted && drawable_as_it_is(preview)) {
        release_image(drawn);
        shown = preview;
        return bitmap_over(preview);
    }
    if (drawn.width != preview.width || drawn.height != preview.height || drawn.channels != 4) {
        drawn = allocate_image(preview.width, preview.height, 4);
        if (!has_image(drawn)) return nullptr;
    }
    if (view.lit)
        shade_lit(preview, sample_order::bgr, green_down, view.light, usable_core_count(), drawn);
    else
        copy_to_four_channels(preview, green_inverted, drawn);
    shown = drawn;
    return bitmap_over(drawn);
}

}  // namespace

image_view fill_shown_pixels_in_place(image_window& record, image_view preview,
                                      const panel_view& view) {
    if (!has_image(preview)) return {};
    if (!view.lit && !record.green_inverted && drawable_as_it_is(preview))
        return has_image(record.drawn) ? image_view{} : preview;
    image_data& drawn = record.drawn;
    if (drawn.width != preview.width || drawn.height != preview.height || drawn.channels != 4)
        return {};
    if (view.lit)
        shade_lit(preview, sample_order::bgr, record.green_down, view.light, usable_core_count(),
                  drawn);
    else
        copy_to_four_channels(preview, record.green_inverted, drawn);
    return drawn;
}

struct panel_following::plan {
    lit_shading shading;
    image_data* drawn = nullptr;  // the panel's copy, shaded row by row
    int32_t width = 0;            // the preview's, as the copy was made for it
    int32_t height = 0;
    std::atomic<int64_t> rows_done{0};
};

panel_following::panel_following() = default;
panel_following::~panel_following() = default;

composite_follower follow_in_panel(image_window& record, const panel_view& view,
                                   panel_following& following) {
    following.made.reset();
    image_data& drawn = record.drawn;
    if (!view.lit || !has_image(drawn) || drawn.channels != 4) return {};
    auto made = std::make_unique<panel_following::plan>();
    made->shading = make_lit_shading(record.green_down, view.light);
    made->drawn = &drawn;
    made->width = drawn.width;
    made->height = drawn.height;
    panel_following::plan* plan = made.get();
    following.made = std::move(made);
    return [plan](image_view preview, int64_t begin, int64_t end) {
        if (preview.width != plan->width || preview.height != plan->height ||
            (preview.channels != 3 && preview.channels != 4) || preview.depth != 8)
            return;
        // The preview's bands are whole rows.
        const int64_t first_row = begin / preview.width;
        const int64_t end_row = end / preview.width;
        shade_lit_rows(preview, sample_order::bgr, plan->shading, *plan->drawn, first_row, end_row);
        plan->rows_done.fetch_add(end_row - first_row, std::memory_order_acq_rel);
    };
}

image_view panel_followed(image_window& record, image_view preview,
                          const panel_following& following) {
    if (!following.made || preview.width != following.made->width ||
        preview.height != following.made->height ||
        following.made->rows_done.load(std::memory_order_acquire) != preview.height)
        return {};
    return record.drawn;
}

bool wrap_shown_pixels(image_window& record, image_view shown) {
    record.bitmap.reset();
    record.shown = {};
    record.bitmap = bitmap_over(shown);
    if (record.bitmap) record.shown = shown;
    return record.bitmap != nullptr;
}

bool wrap_preview(image_window& record, image_view preview, const panel_view& view) {
    // The old bitmap goes before the copy it may draw from is written over.
    record.bitmap.reset();
    record.shown = {};
    record.bitmap = bitmap_for(preview, view, record.green_down, record.green_inverted,
                               record.drawn, record.shown);
    if (!record.bitmap) record.shown = {};
    return record.bitmap != nullptr;
}

bool replace_panel_image(image_window& record, image_data source, image_data preview) {
    image_data drawn;
    image_view shown;
    std::unique_ptr<Gdiplus::Bitmap> bitmap =
        bitmap_for(preview, panel_view{}, false, false, drawn, shown);
    if (!bitmap) return false;
    // The old bitmap goes before its pixels; the new one already wraps the
    // new preview, whose block moves with it (image_data keeps its pixels
    // where they are when moved).
    record.bitmap = std::move(bitmap);
    record.shown = shown;
    record.drawn = std::move(drawn);
    record.preview = std::move(preview);
    record.source = std::move(source);
    return true;
}

void release_panel_image(image_window& record) {
    record.bitmap.reset();
    record.shown = {};
    release_image(record.drawn);
    release_image(record.preview);
    release_image(record.source);
    record.name.clear();
}

}  // namespace quillfen
