#pragma once

// Work run on a thread kept for the life of the program while the thread that
// started it goes on: a window paints its controls while a composite is made.

#include <exception>
#include <functional>

namespace quillfen {

// One piece of work started on the side thread, and finished (waited for)
// by its owner: move-only, it finishes itself when it goes.
class side_work {
public:
    side_work() = default;
    // Starts `work` (copied) on the side thread. When that thread is busy (a
    // side_work started from inside another, or from another thread) or
    // cannot be started, runs it here at once instead.
    explicit side_work(std::function<void()> work);
    side_work(side_work&& other) noexcept;
    side_work& operator=(side_work&& other) noexcept;
    ~side_work();

    // Waits until the work is done; rethrows what it threw. Returns at once
    // when nothing is pending.
    void finish();

    // Whether the work was started and not yet finished.
    bool pending() const { return on_side_thread_ || failure_ != nullptr; }

private:
    void finish_quietly() noexcept;

    bool on_side_thread_ = false;  // the side thread is this record's until finished
    std::exception_ptr failure_;   // what the work threw when it ran here
};

}  // namespace quillfen
