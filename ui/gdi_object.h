#pragma once

// An owner of one GDI object (a font, a brush): deletes it when it goes.

#include <utility>

#include "ui/win32.h"

namespace quillfen {

// Holds a GDI object of handle type `Handle` (HFONT, HBRUSH, ...) and deletes
// it in its destructor; null when it holds nothing. Moves, never copies, so
// every object has exactly one owner. Whoever selects or attaches the object
// (WM_SETFONT, a brush returned for painting) uses it only while the owner
// lives.
template <typename Handle>
class gdi_object {
public:
    gdi_object() = default;
    // Takes `handle`, which may be null (a creation that failed).
    explicit gdi_object(Handle handle) : handle_(handle) {}
    ~gdi_object() { reset(); }
    gdi_object(gdi_object&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    gdi_object& operator=(gdi_object&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    gdi_object(const gdi_object&) = delete;
    gdi_object& operator=(const gdi_object&) = delete;

    // The object, still owned here; null when there is none.
    Handle get() const { return handle_; }

    // Deletes the object held, if any; holds nothing afterwards.
    void reset() {
        if (handle_ != nullptr) DeleteObject(handle_);
        handle_ = nullptr;
    }

private:
    Handle handle_ = nullptr;
};

}  // namespace quillfen
