/*
 * Shows an image in a window of its own at power-of-two zooms, with scroll bars, dragging and a
 * wheel zoom about the pointer. The state lives in one actual_pixels_view record, which the window
 * carries as its user data from WM_NCCREATE to WM_NCDESTROY. Pixels reach the screen in two steps:
 * the canvas, a 32-bit DIB section, is filled from the composite, then copied to the window's DC.
 * A new composite can be drawn in one call, filled by side work and copied when that finishes, or
 * followed while it is being written and drawn once the visible rows are final. A change of origin
 * or zoom goes through view_moved, which clamps the origin and leaves the drawing to the next
 * paint.
 */
#include "ui/actual_pixels_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/lit_preview.h"
#include "core/parallel_bands.h"
#include "core/resampler.h"
#include "core/wake_word.h"
#include "io/platform/usable_cores.h"

namespace quillfen {

namespace {

// The client area a window opens with.
constexpr int opening_width = 640;
constexpr int opening_height = 480;
// Screen pixels a scroll bar's arrow moves.
constexpr int line_step = 16;
// Rows of the canvas a band fills at least.
constexpr int64_t smallest_band_rows = 32;

// Null before WM_NCCREATE has stored the record and after WM_NCDESTROY has cleared it; the window
// procedure hands messages in those spans to DefWindowProcW.
actual_pixels_view* record_of(HWND window) {
    return reinterpret_cast<actual_pixels_view*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

SIZE client_size(HWND window) {
    RECT client = {};
    GetClientRect(window, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

double zoom_of(const actual_pixels_view& record) { return zoom_of_step(record.zoom_step); }

// Keeps the composite in view: the origin lies between 0 and the point where
// the composite's far edge meets the client area's, and is 0 along a side
// the client area holds whole.
void clamp_origin(actual_pixels_view& record) {
    if (record.window == nullptr) return;
    const SIZE client = client_size(record.window);
    const double zoom = zoom_of(record);
    // The origin is in composite pixels, so the client size is divided by the zoom first. A
    // composite 1000 wide in a client area 640 wide allows origins up to 360 at zoom 1 and up to
    // 680 at zoom 2.
    const double last_x = std::max(0.0, record.composite.width - client.cx / zoom);
    const double last_y = std::max(0.0, record.composite.height - client.cy / zoom);
    record.origin_x = std::clamp(record.origin_x, 0.0, last_x);
    record.origin_y = std::clamp(record.origin_y, 0.0, last_y);
}

// Content, page and position are all in screen pixels, that is, composite pixels times the zoom.
// SIF_DISABLENOSCROLL greys a bar that has nothing to scroll instead of hiding it, so the client
// area does not change size as the zoom changes.
void update_scroll_bar(HWND window, int bar, int content, int page, double position) {
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // A scroll range includes its last value, so 1000 pixels of content run from 0 to 999.
    info.nMax = std::max(0, content - 1);
    info.nPage = static_cast<UINT>(std::max(0, page));
    info.nPos = static_cast<int>(std::lround(position));
    SetScrollInfo(window, bar, &info, TRUE);
}

// The scroll bars, the title and the next paint after the origin, the zoom
// or the composite changed.
void view_moved(actual_pixels_view& record) {
    if (record.window == nullptr) return;
    // The origin has to be clamped before the bars are set from it, since callers move it freely
    // and rely on this step to bring it back into range.
    clamp_origin(record);
    const SIZE client = client_size(record.window);
    const double zoom = zoom_of(record);
    update_scroll_bar(record.window, SB_HORZ,
                      static_cast<int>(std::ceil(record.composite.width * zoom)), client.cx,
                      record.origin_x * zoom);
    update_scroll_bar(record.window, SB_VERT,
                      static_cast<int>(std::ceil(record.composite.height * zoom)), client.cy,
                      record.origin_y * zoom);
    SetWindowTextW(record.window, actual_pixels_title(record).c_str());
    InvalidateRect(record.window, nullptr, FALSE);
}

// Moves the origin along one axis. Steps are given in screen pixels and divided by the zoom, so an
// arrow moves the picture 16 screen pixels at any zoom: 8 composite pixels at zoom 2, 32 at zoom
// 0.5.
void scroll(actual_pixels_view& record, int bar, WORD request) {
    const SIZE client = client_size(record.window);
    const double zoom = zoom_of(record);
    double& origin = bar == SB_HORZ ? record.origin_x : record.origin_y;
    const int page = bar == SB_HORZ ? client.cx : client.cy;
    switch (request) {
        case SB_LINEUP:
            origin -= line_step / zoom;
            break;
        case SB_LINEDOWN:
            origin += line_step / zoom;
            break;
        case SB_PAGEUP:
            origin -= page / zoom;
            break;
        case SB_PAGEDOWN:
            origin += page / zoom;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info = {};
            info.cbSize = sizeof info;
            // The thumb position carried by the message has only 16 bits, and a magnified
            // composite can be longer than that; the tracking position read here has 32.
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(record.window, bar, &info);
            origin = info.nTrackPos / zoom;
            break;
        }
        case SB_TOP:
            origin = 0;
            break;
        case SB_BOTTOM:
            // Far beyond any composite; the clamp in view_moved turns it into the last valid
            // origin.
            origin = 1e12;
            break;
        default:
            return;
    }
    view_moved(record);
}

// Makes the canvas fit width x height, keeping the present one when its size already matches. The
// record owns the bitmap, and canvas_bits points into it, so remaking the canvas invalidates
// pointers taken earlier. After a failure the bits are null and the size is 0, which the other
// functions read as having no canvas.
bool make_canvas(actual_pixels_view& record, HDC reference, int width, int height) {
    if (record.canvas.get() != nullptr && record.canvas_width == width &&
        record.canvas_height == height)
        return true;
    record.canvas.reset();
    record.canvas_bits = nullptr;
    record.canvas_width = 0;
    record.canvas_height = 0;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel, DIB rows need no padding, so pixel x of row y starts at byte (y * width
    // + x) * 4, as the filling code assumes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    record.canvas =
        gdi_object<HBITMAP>(CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (record.canvas.get() == nullptr || bits == nullptr) {
        record.canvas.reset();
        return false;
    }
    record.canvas_bits = static_cast<uint8_t*>(bits);
    record.canvas_width = width;
    record.canvas_height = height;
    return true;
}

// `source` (16-bit) resampled to width x height at 16 bits, then each sample
// rounded to the nearest byte; empty when memory runs out.
image_data reduced_from_16_bits(image_view source, int32_t width, int32_t height, int workers) {
    const image_data reduced = make_resampled(source, width, height, workers);
    image_data out = allocate_image(width, height, source.channels);
    if (!has_image(reduced) || !has_image(out) || !narrow_onto(reduced, out)) return {};
    return out;
}

// For each of `count` canvas positions, the shown image's index under it, or
// -1 beyond the image.
std::vector<int32_t> source_indices(int count, double origin, double magnify, int32_t limit) {
    std::vector<int32_t> indices(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // With origin 10.5 and magnify 2, positions 0 to 3 give 10, 11, 11 and 12: each source
        // pixel covers two canvas positions, and the first is cut by the edge.
        const double at = std::floor(origin + i / magnify);
        indices[static_cast<size_t>(i)] = at >= 0 && at < limit ? static_cast<int32_t>(at) : -1;
    }
    return indices;
}

// Copies the canvas, as filled, to `dc`; false when the copy cannot be made.
bool copy_canvas(const actual_pixels_view& record, HDC dc) {
    const SIZE client{record.canvas_width, record.canvas_height};
    HDC memory = CreateCompatibleDC(dc);
    if (memory == nullptr) return false;
    // The DC's own bitmap is selected back before the DC is deleted, so that the canvas is not
    // left selected in it.
    HGDIOBJ previous = SelectObject(memory, record.canvas.get());
    BitBlt(dc, 0, 0, client.cx, client.cy, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    return true;
}

// Renders the client area and copies it to `dc`; false when the canvas
// cannot be had.
bool draw_client(actual_pixels_view& record, HDC dc) {
    const SIZE client = client_size(record.window);
    if (!render_actual_pixels(record, dc, client.cx, client.cy)) return false;
    return copy_canvas(record, dc);
}

// Draws the whole client area at once (with `draw`, given the window's DC)
// and marks it painted; when it cannot be drawn, leaves it to the next paint.
template <class Draw>
void draw_now_with(actual_pixels_view& record, Draw draw) {
    HDC dc = GetDC(record.window);
    // Validating after a successful draw drops any pending paint, which would otherwise draw the
    // same pixels a second time.
    const bool drawn = dc != nullptr && draw(dc);
    if (dc != nullptr) ReleaseDC(record.window, dc);
    if (drawn)
        ValidateRect(record.window, nullptr);
    else
        InvalidateRect(record.window, nullptr, FALSE);
}

void draw_now(actual_pixels_view& record) {
    draw_now_with(record, [&](HDC dc) { return draw_client(record, dc); });
}

}  // namespace

// Two to the power of the step: -1 gives 0.5, 0 gives 1 and 3 gives 8. Powers of two keep the zoom
// exact in a double.
double zoom_of_step(int step) { return std::ldexp(1.0, step); }

// Can be called repeatedly: a class that is already registered counts as success. The structure is
// cleared again after the query, so nothing the query wrote gets into the registration.
bool register_actual_pixels_class(HINSTANCE instance) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    if (GetClassInfoExW(instance, ACTUAL_PIXELS_CLASS, &window_class)) return true;
    window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = actual_pixels_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_SIZEALL);
    window_class.lpszClassName = ACTUAL_PIXELS_CLASS;
    return RegisterClassExW(&window_class) != 0;
}

// Opens the window, or brings the one already open to the front with its zoom and origin
// unchanged. A new window starts at 100 % in the top-left corner. The window keeps a pointer to
// the record, so the record must stay at its address while the window exists.
HWND open_actual_pixels(actual_pixels_view& record, HINSTANCE instance, HWND owner) {
    if (record.window != nullptr) {
        SetForegroundWindow(record.window);
        SetActiveWindow(record.window);
        return record.window;
    }
    record.zoom_step = 0;
    record.origin_x = 0;
    record.origin_y = 0;
    record.reduced_current = false;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;
    RECT outer = {0, 0, opening_width, opening_height};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    RECT owner_rect = {};
    GetWindowRect(owner, &owner_rect);
    CreateWindowExW(0, ACTUAL_PIXELS_CLASS, L"Actual Pixels", style, owner_rect.left + 40,
                    owner_rect.top + 40, outer.right - outer.left, outer.bottom - outer.top, owner,
                    nullptr, instance, &record);
    // WM_NCCREATE sets record.window during the creation call, and WM_NCDESTROY clears it if
    // creation fails after that, so the field tells whether there is a window.
    if (record.window == nullptr) return nullptr;
    view_moved(record);
    ShowWindow(record.window, SW_SHOWNORMAL);
    UpdateWindow(record.window);
    return record.window;
}

// First half of showing a composite, with finish_showing_in_actual_pixels as the second. The
// returned work fills the canvas through a reference to the record, so the record, its canvas and
// the composite's pixels must stay as they are until the work is finished. With no window, or when
// the composite was shown by the ordinary way, the returned work is empty.
side_work start_showing_in_actual_pixels(actual_pixels_view& record, image_view composite,
                                         const panel_view& view) {
    if (record.window == nullptr) return {};
    const bool same_size =
        composite.width == record.composite.width && composite.height == record.composite.height;
    const SIZE client = client_size(record.window);
    bool canvas_ready = false;
    // The canvas is made here, before the work starts, because filling it only writes to memory
    // and cannot make one. A new size also needs new scroll bars and a new title, which
    // show_in_actual_pixels takes care of.
    if (same_size && client.cx > 0 && client.cy > 0) {
        HDC dc = GetDC(record.window);
        canvas_ready = dc != nullptr && make_canvas(record, dc, client.cx, client.cy);
        if (dc != nullptr) ReleaseDC(record.window, dc);
    }
    if (!canvas_ready) {
        show_in_actual_pixels(record, composite, view);
        return {};
    }
    record.composite = composite;
    record.view = view;
    record.reduced_current = false;
    return side_work([&record] { fill_canvas(record); });
}

// An exact match is needed: after a resize the old canvas stays until the next render, and copying
// it would leave part of the client area uncovered or cut the picture off.
bool canvas_fits_client(const actual_pixels_view& record) {
    if (record.window == nullptr || record.canvas_bits == nullptr) return false;
    const SIZE client = client_size(record.window);
    return client.cx == record.canvas_width && client.cy == record.canvas_height;
}

// Fills the canvas without any window or GDI call; the caller finds canvas_fits beforehand with
// canvas_fits_client and shows the result afterwards with draw_filled_canvas. On false the record
// is unchanged, and the composite has to be shown another way.
bool fill_canvas_in_place(actual_pixels_view& record, image_view composite, const panel_view& view,
                          bool canvas_fits) {
    if (!canvas_fits || composite.width != record.composite.width ||
        composite.height != record.composite.height)
        return false;
    record.composite = composite;
    record.view = view;
    record.reduced_current = false;
    fill_canvas(record);
    return true;
}

void draw_filled_canvas(actual_pixels_view& record) {
    draw_now_with(record, [&](HDC dc) { return copy_canvas(record, dc); });
}

void finish_showing_in_actual_pixels(actual_pixels_view& record, side_work& filling) {
    // Empty work means that start_showing_in_actual_pixels has already dealt with the composite,
    // or that no window is open.
    if (!filling.pending()) return;
    // The fill must be complete before the copy, or the window could show rows of the previous
    // composite.
    filling.finish();
    draw_now_with(record, [&](HDC dc) { return copy_canvas(record, dc); });
}

void show_in_actual_pixels(actual_pixels_view& record, image_view composite,
                           const panel_view& view) {
    if (record.window == nullptr) return;
    const bool same_size =
        composite.width == record.composite.width && composite.height == record.composite.height;
    record.composite = composite;
    record.view = view;
    record.reduced_current = false;
    // A slider move keeps the size: the scroll bars and the title stay as
    // they are, and only the pixels are drawn again, at once (a paint
    // message's round under Wine costs more than the copy).
    if (same_size)
        draw_now(record);
    else
        view_moved(record);
}

// Zooms while keeping the composite point under client position (x, y) in place. With origin 50
// and x = 100 at zoom 1 the point is 150; one step in gives zoom 2 and origin 150 - 100 / 2 = 100,
// which puts 150 at screen position 100 again. Near an edge the clamp in view_moved may shift it.
void zoom_about(actual_pixels_view& record, int steps, int x, int y) {
    const double zoom = zoom_of(record);
    const double point_x = record.origin_x + x / zoom;
    const double point_y = record.origin_y + y / zoom;
    const int step = std::clamp(record.zoom_step + steps, SMALLEST_ZOOM_STEP, LARGEST_ZOOM_STEP);
    // At either end of the zoom range nothing changes, so the reduced image is kept and nothing is
    // redrawn.
    if (step == record.zoom_step) return;
    record.zoom_step = step;
    record.reduced_current = false;
    const double new_zoom = zoom_of(record);
    record.origin_x = point_x - x / new_zoom;
    record.origin_y = point_y - y / new_zoom;
    view_moved(record);
}

void reset_actual_pixels(actual_pixels_view& record) {
    if (record.zoom_step != 0) record.reduced_current = false;
    record.zoom_step = 0;
    record.origin_x = 0;
    record.origin_y = 0;
    view_moved(record);
}

std::wstring actual_pixels_title(const actual_pixels_view& record) {
    if (!has_image(record.composite)) return L"Actual Pixels - no composite";
    wchar_t zoom[16] = {};
    const double percent = zoom_of(record) * 100;
    // Whole percentages are printed without decimals, others with one: a zoom of 0.5 reads 50%, a
    // zoom of 0.125 reads 12.5%.
    if (percent == std::floor(percent))
        std::swprintf(zoom, 16, L"%d%%", static_cast<int>(percent));
    else
        std::swprintf(zoom, 16, L"%.1f%%", percent);
    wchar_t title[96] = {};
    std::swprintf(title, 96, L"Actual Pixels - %d x %d at %ls",
                  static_cast<int>(record.composite.width),
                  static_cast<int>(record.composite.height), zoom);
    return title;
}

// Fills a canvas of the given size and leaves it in the record, without copying it anywhere. An
// empty size, such as that of a minimised window, gives false and leaves the existing canvas
// alone.
bool render_actual_pixels(actual_pixels_view& record, HDC reference, int width, int height) {
    if (width <= 0 || height <= 0 || !make_canvas(record, reference, width, height)) return false;
    fill_canvas(record);
    return true;
}

namespace {

// What filling the canvas from a shown image takes, worked out once a fill.
struct canvas_fill {
    // Borrowed from the record, as the shown view borrows its pixels: a fill is valid only while
    // the canvas is not remade and the shown image is not released.
    uint8_t* canvas = nullptr;
    int width = 0;
    int height = 0;
    image_view shown;              // the composite, or its reduction below 100 %
    std::vector<int32_t> columns;  // source_indices of the canvas's columns and rows
    std::vector<int32_t> rows;
    bool lit = false;
    lit_shading shading;
    // XORed with the green byte: 255 turns 200 into 55, 0 leaves it as it is. Only the raw view
    // applies it; the lit view receives the green direction through its shading.
    uint8_t flip = 0;
    uint8_t background[4] = {};
};

// The fill of the record's canvas from `shown` as `view` says, drawn
// magnified `magnify` times with the shown image's point (origin_x,
// origin_y) at the top-left.
canvas_fill plan_canvas_fill(const actual_pixels_view& record, const panel_view& view,
                             image_view shown, double magnify, double origin_x, double origin_y) {
    canvas_fill fill;
    fill.canvas = record.canvas_bits;
    fill.width = record.canvas_width;
    fill.height = record.canvas_height;
    fill.shown = shown;
    fill.columns = source_indices(fill.width, origin_x, magnify, shown.width);
    fill.rows = source_indices(fill.height, origin_y, magnify, shown.height);
    fill.lit = view.lit;
    fill.shading = make_lit_shading(record.green_down, view.light);
    fill.flip = record.green_inverted ? 255 : 0;
    // A 32-bit BI_RGB pixel is stored as blue, green, red and an unused byte, hence the order
    // here.
    fill.background[0] = GetBValue(ACTUAL_PIXELS_BACKGROUND);
    fill.background[1] = GetGValue(ACTUAL_PIXELS_BACKGROUND);
    fill.background[2] = GetRValue(ACTUAL_PIXELS_BACKGROUND);
    return fill;
}

// Samples 0..2 of pixel `column` of a shown row, as bytes: a 16-bit sample
// rounded to the nearest byte, as the preview's are.
template <class Sample>
const uint8_t* shown_pixel(const Sample* row, int32_t column, size_t step, uint8_t* narrowed) {
    // An 8-bit sample is used where it lies and `narrowed` stays untouched; a 16-bit one is
    // written to `narrowed`, so the caller's buffer must live as long as the returned pointer is
    // read.
    const Sample* p = row + static_cast<size_t>(column) * step;
    if constexpr (sizeof(Sample) == 1) {
        return p;
    } else {
        for (int k = 0; k < 3; ++k) narrowed[k] = rounded_to_byte(p[k]);
        return narrowed;
    }
}

// Canvas pixels [x_begin, x_end) of canvas row y.
template <class Sample>
void fill_canvas_pixels(const canvas_fill& fill, int y, int x_begin, int x_end) {
    const image_view& shown = fill.shown;
    uint8_t* out = fill.canvas + (static_cast<size_t>(y) * fill.width + x_begin) * 4;
    const int32_t row = fill.rows[static_cast<size_t>(y)];
    // The whole canvas row lies above or below the image, so there is no source row to point at.
    if (row < 0) {
        for (int x = x_begin; x < x_end; ++x, out += 4)
            std::copy(fill.background, fill.background + 4, out);
        return;
    }
    const size_t step = static_cast<size_t>(shown.channels);
    const Sample* in = reinterpret_cast<const Sample*>(shown.pixels) +
                       static_cast<size_t>(row) * static_cast<size_t>(shown.width) * step;
    const int32_t* columns = fill.columns.data();
    // One loop a view, so that the choice is not made at every pixel.
    if (fill.lit) {
        // Shades four pixels at a time and leaves the remainder to the loop below: for x from 0 to
        // 10, groups start at 0 and 4, and pixels 8 and 9 are done singly.
        int x = x_begin;
        for (; x + 4 <= x_end; x += 4, out += 16) {
            const uint8_t* four[4];
            uint8_t narrowed[4][3];
            for (int k = 0; k < 4; ++k) {
                // A lane beyond the composite shades pixel 0 and is then
                // painted over.
                const int32_t column = columns[x + k];
                four[k] = shown_pixel(in, column < 0 ? 0 : column, step, narrowed[k]);
            }
            uint8_t greys[4];
            shade_four_pixels(fill.shading, four, greys);
            for (int k = 0; k < 4; ++k) {
                uint8_t* pixel = out + k * 4;
                if (columns[x + k] < 0) {
                    std::copy(fill.background, fill.background + 4, pixel);
                    continue;
                }
                pixel[0] = greys[k];
                pixel[1] = greys[k];
                pixel[2] = greys[k];
                pixel[3] = 0;
            }
        }
        for (; x < x_end; ++x, out += 4) {
            const int32_t column = columns[x];
            if (column < 0) {
                std::copy(fill.background, fill.background + 4, out);
                continue;
            }
            uint8_t narrowed[3];
            const uint8_t* p = shown_pixel(in, column, step, narrowed);
            const uint8_t grey = shade_pixel(fill.shading, p[0], p[1], p[2]);
            out[0] = grey;
            out[1] = grey;
            out[2] = grey;
            out[3] = 0;
        }
    } else {
        // Whole pixels stored from locals: a byte store may alias anything,
        // and the fill's fields would be read again after each.
        const uint32_t flip = fill.flip;
        uint32_t background = 0;
        std::memcpy(&background, fill.background, 4);
        for (int x = x_begin; x < x_end; ++x, out += 4) {
            const int32_t column = columns[x];
            uint32_t pixel = background;
            if (column >= 0) {
                uint8_t narrowed[3];
                const uint8_t* p = shown_pixel(in, column, step, narrowed);
                // Sample 0 goes to the red byte and sample 2 to the blue one. Samples 10, 200, 30
                // with flip 255 give 30 | 55 << 8 | 10 << 16 = 0x0A371E, stored in memory as 1E 37
                // 0A 00.
                pixel = uint32_t{p[2]} | (uint32_t{p[1]} ^ flip) << 8 | uint32_t{p[0]} << 16;
            }
            std::memcpy(out, &pixel, 4);
        }
    }
}

// Chooses the sample type once for a run of pixels, so the inner loops contain no test of the
// depth.
void fill_canvas_pixels(const canvas_fill& fill, int y, int x_begin, int x_end) {
    if (fill.shown.depth == 16)
        fill_canvas_pixels<uint16_t>(fill, y, x_begin, x_end);
    else
        fill_canvas_pixels<uint8_t>(fill, y, x_begin, x_end);
}

}  // namespace

// Draws the record's composite into its existing canvas, and does nothing when there is none. It
// touches only the record and memory, not the window, which lets it run as side work. Canvas
// positions outside the image get the background colour.
void fill_canvas(actual_pixels_view& record) {
    const int width = record.canvas_width;
    const int height = record.canvas_height;
    if (record.canvas_bits == nullptr || width <= 0 || height <= 0) return;
    const double zoom = zoom_of(record);
    const int workers = usable_core_count();
    image_view shown = record.composite;
    double magnify = zoom;
    double origin_x = record.origin_x;
    double origin_y = record.origin_y;
    if (zoom < 1 && has_image(shown)) {
        // Below 100 % the composite is reduced by the resampler, once per
        // composite and zoom, and shown pixel for pixel.
        if (!record.reduced_current) {
            // At least one pixel is kept: a side of 3 at zoom 0.125 is 0.375, which rounds to 0
            // and is raised to 1.
            const int32_t reduced_width =
                std::max(1, static_cast<int>(std::lround(shown.width * zoom)));
            const int32_t reduced_height =
                std::max(1, static_cast<int>(std::lround(shown.height * zoom)));
            // A 16-bit composite comes out of its reduction as bytes, so the fill below then takes
            // its 8-bit path.
            record.reduced =
                shown.depth == 16
                    ? reduced_from_16_bits(shown, reduced_width, reduced_height, workers)
                    : make_resampled(shown, reduced_width, reduced_height, workers);
            record.reduced_current = true;
        }
        shown = record.reduced;
        magnify = 1;
        // The zoom is already in the reduced image, so the origin is scaled to match: composite
        // pixel 200 at zoom 0.5 is pixel 100 of the reduction.
        origin_x *= zoom;
        origin_y *= zoom;
    }
    const canvas_fill fill =
        plan_canvas_fill(record, record.view, shown, magnify, origin_x, origin_y);
    // Each band writes its own canvas rows and only reads the shared fill, so the bands need no
    // locking.
    run_in_bands(workers, height, smallest_band_rows, [&](int64_t begin, int64_t end) {
        for (int64_t y = begin; y < end; ++y)
            fill_canvas_pixels(fill, static_cast<int>(y), 0, width);
    });
}

struct canvas_following::plan {
    canvas_fill fill;
    panel_view view;
    // The composite's pixels the canvas shows: [needed_begin, needed_end),
    // and how many of them the blend has finished.
    int64_t needed_begin = 0;
    // Counted in pixels from the start of the composite, row after row. Whole rows are needed even
    // when the canvas shows only some of their columns.
    int64_t needed_end = 0;
    // Atomic because the follower may be called from several threads of the blend at once.
    std::atomic<int64_t> needed_done{0};
    // Bumped once those pixels are all final, or the move has ended.
    wake_word ready;
    std::atomic<bool> ended{false};
};

// Defined here, where the plan is a complete type, because destroying the pointer that owns it
// requires that.
canvas_following::canvas_following() = default;
canvas_following::~canvas_following() = default;

// Prepares to draw a composite while it is still being written, and returns the function to be
// called with each finished pixel range. The ranges must not overlap, since their lengths are
// simply added up. The function holds a bare pointer to the plan, so `following` must neither be
// destroyed nor prepared again while it can still be called. An empty result means the canvas
// cannot follow; below 100 % the resampler needs the composite first.
composite_follower follow_in_canvas(actual_pixels_view& record, const panel_view& view,
                                    canvas_following& following) {
    following.made.reset();
    const image_view composite = record.composite;
    // An 8-bit composite only: a 16-bit one may be released by a failure
    // after it was written, while the window's thread reads it.
    if (!canvas_fits_client(record) || zoom_of(record) < 1 || !has_image(composite) ||
        composite.depth != 8)
        return {};
    auto made = std::make_unique<canvas_following::plan>();
    made->fill = plan_canvas_fill(record, view, composite, zoom_of(record), record.origin_x,
                                  record.origin_y);
    made->view = view;
    const auto inside = [](int32_t row) { return row >= 0; };
    const std::vector<int32_t>& rows = made->fill.rows;
    const auto first = std::find_if(rows.begin(), rows.end(), inside);
    // Row indices do not decrease down the canvas, so the first and last valid ones bound all the
    // rows shown.
    const auto last = std::find_if(rows.rbegin(), rows.rend(), inside);
    if (first != rows.end()) {
        // For a composite 1000 wide with rows 10 to 489 visible, the needed range is 10000 to
        // 490000, 480000 pixels in all.
        made->needed_begin = int64_t{*first} * composite.width;
        made->needed_end = (int64_t{*last} + 1) * composite.width;
    }
    canvas_following::plan* plan = made.get();
    following.made = std::move(made);
    return [plan](image_view written, int64_t begin, int64_t end) {
        const image_view& shown = plan->fill.shown;
        // Only writes into the very image the plan was made for count; a composite placed in other
        // memory or of another shape leaves the total short, and the drawing then reports false.
        if (written.pixels != shown.pixels || written.width != shown.width ||
            written.height != shown.height || written.channels != shown.channels ||
            written.depth != shown.depth)
            return;
        // Only the part of a range that is visible counts: with 10000 to 490000 needed, a range of
        // 0 to 50000 adds 40000.
        const int64_t from = std::max(begin, plan->needed_begin);
        const int64_t to = std::min(end, plan->needed_end);
        if (from >= to) return;
        const int64_t needed = plan->needed_end - plan->needed_begin;
        // fetch_add returns the count before the addition, so the length is added again; only the
        // call that completes the total wakes the waiting thread. Its release ordering, paired
        // with the acquire load in draw_canvas_when_ready, makes the written pixels visible there.
        if (plan->needed_done.fetch_add(to - from, std::memory_order_acq_rel) + (to - from) ==
            needed)
            plan->ready.bump();
    };
}

bool following_canvas(const canvas_following& following) { return following.made != nullptr; }

// Has to be called when the move ends, even if it failed: without it draw_canvas_when_ready would
// go on waiting for pixels that are not coming. The flag is stored before the bump so that the
// woken thread finds it set.
void end_following(canvas_following& following) {
    if (!following.made) return;
    following.made->ended.store(true, std::memory_order_release);
    following.made->ready.bump();
}

// Blocks until the visible rows are final or the move has ended, then fills the canvas on the
// calling thread and copies it to the window. False means nothing was drawn and the record still
// holds its former composite and view, so the caller has to show the new one another way. If no
// row is visible, 0 of 0 pixels are needed and it does not wait.
bool draw_canvas_when_ready(actual_pixels_view& record, canvas_following& following) {
    if (!following.made) return false;
    canvas_following::plan& plan = *following.made;
    const int64_t needed = plan.needed_end - plan.needed_begin;
    // Woken once by the last needed band, and once by the move's end; the
    // word is read before the counts, so that no bump in between is missed.
    for (;;) {
        const uint32_t seen = plan.ready.load();
        if (plan.needed_done.load(std::memory_order_acquire) == needed ||
            plan.ended.load(std::memory_order_acquire))
            break;
        plan.ready.wait_while(seen);
    }
    // Counted again because the loop may also end through `ended`, which can be set with the
    // pixels complete or not.
    const bool filled = plan.needed_done.load(std::memory_order_acquire) == needed;
    if (filled) {
        for (int y = 0; y < plan.fill.height; ++y)
            fill_canvas_pixels(plan.fill, y, 0, plan.fill.width);
        record.composite = plan.fill.shown;
        record.view = plan.view;
        record.reduced_current = false;
        draw_filled_canvas(record);
    }
    return filled;
}

LRESULT CALLBACK actual_pixels_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The record arrives as the creation parameter and is attached here, before WM_SIZE, whose
    // handler needs it.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* record = static_cast<actual_pixels_view*>(creation->lpCreateParams);
        if (record != nullptr) {
            record->window = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    actual_pixels_view* record = record_of(window);
    if (record == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint covers the whole client area
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (dc == nullptr) return 0;
            // Whether or not this succeeds, the BeginPaint and EndPaint pair marks the area
            // painted, so a failure does not bring a stream of further paint messages.
            draw_client(*record, dc);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_SIZE:
            // Only the bars, title and origin are updated here; the paint that follows makes a
            // canvas of the new size.
            view_moved(*record);
            return 0;
        case WM_HSCROLL:
            scroll(*record, SB_HORZ, LOWORD(wparam));
            return 0;
        case WM_VSCROLL:
            scroll(*record, SB_VERT, LOWORD(wparam));
            return 0;
        case WM_MOUSEWHEEL: {
            // Wheel messages carry screen coordinates, unlike the other mouse messages handled
            // here, and zoom_about expects client ones.
            POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            ScreenToClient(window, &at);
            const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
            // Only the direction counts: one message is one zoom step, a factor of two, however
            // large its delta.
            if (delta != 0) zoom_about(*record, delta > 0 ? 1 : -1, at.x, at.y);
            return 0;
        }
        case WM_LBUTTONDOWN:
            // With the mouse captured, the drag goes on when the pointer leaves the client area.
            SetCapture(window);
            record->dragging = true;
            record->drag_last = POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            return 0;
        case WM_MOUSEMOVE:
            if (record->dragging && GetCapture() == window) {
                const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
                const double zoom = zoom_of(*record);
                // Subtracted so that the picture follows the pointer: dragging 10 pixels to the
                // right at zoom 2 lowers origin_x by 5.
                record->origin_x -= (at.x - record->drag_last.x) / zoom;
                record->origin_y -= (at.y - record->drag_last.y) / zoom;
                record->drag_last = at;
                view_moved(*record);
            }
            return 0;
        case WM_LBUTTONUP:
            record->dragging = false;
            if (GetCapture() == window) ReleaseCapture();
            return 0;
        // Capture may also be taken by another window, with no button release reaching this one;
        // the drag ends here in that case.
        case WM_CAPTURECHANGED:
            record->dragging = false;
            return 0;
        case WM_KEYDOWN:
            if (wparam == VK_ESCAPE) {
                DestroyWindow(window);
                return 0;
            }
            if (wparam == VK_HOME) {
                reset_actual_pixels(*record);
                return 0;
            }
            break;
        // The last message a window receives. The record outlives the window, so it is detached,
        // and what belonged to the window is released; a null window field makes the showing
        // functions return early, and open_actual_pixels can use the record again.
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            record->window = nullptr;
            record->dragging = false;
            record->canvas.reset();
            record->canvas_bits = nullptr;
            record->canvas_width = 0;
            record->canvas_height = 0;
            release_image(record->reduced);
            record->reduced_current = false;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quillfen
