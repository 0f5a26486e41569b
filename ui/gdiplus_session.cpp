/*
 * Ties GDI+ startup and shutdown to one object's lifetime, keeping the startup token between them.
 */
#include "ui/gdiplus_session.h"

namespace quillfen {

gdiplus_session::gdiplus_session() {
    const Gdiplus::GdiplusStartupInput input;
    started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
}

gdiplus_session::~gdiplus_session() {
    if (started_) Gdiplus::GdiplusShutdown(token_);
}

}  // namespace quillfen
