#include "core/side_thread.h"

#include <atomic>
#include <new>
#include <thread>
#include <utility>

#include "core/wake_word.h"

namespace quillfen {

namespace {

// Like the band pool, the side thread is never destroyed: it waits for work
// until the process ends. One piece of work at a time, owned by one
// side_work from start to finish.
class side_thread {
public:
    // Takes `work` and starts it, or returns false (leaving `work` as it
    // was) when busy or when the thread cannot be started.
    bool start(std::function<void()>& work) {
        if (in_use_.exchange(true, std::memory_order_acquire)) return false;
        if (!started_) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::exception&) {
                in_use_.store(false, std::memory_order_release);
                return false;
            }
            started_ = true;
        }
        work_ = std::move(work);
        failure_ = nullptr;
        finished_seen_ = finished_.load();
        start_.bump();  // publishes work_ to the side thread
        return true;
    }

    // Waits for the work started last; returns what it threw, if anything.
    std::exception_ptr finish() {
        finished_.wait_while(finished_seen_);
        std::exception_ptr failure = std::move(failure_);
        failure_ = nullptr;
        work_ = nullptr;
        in_use_.store(false, std::memory_order_release);
        return failure;
    }

private:
    void serve() {
        uint32_t seen = 0;
        for (;;) {
            start_.wait_while(seen);
            seen = start_.load();
            try {
                work_();
            } catch (...) {
                failure_ = std::current_exception();
            }
            finished_.bump();  // publishes failure_ and what the work wrote
        }
    }

    std::atomic<bool> in_use_{false};
    bool started_ = false;  // written only while in_use_ is held
    std::function<void()> work_;
    std::exception_ptr failure_;
    uint32_t finished_seen_ = 0;
    wake_word start_;
    wake_word finished_;
};

side_thread* shared_side_thread() {
    static side_thread* side = new (std::nothrow) side_thread;
    return side;
}

}  // namespace

side_work::side_work(std::function<void()> work) {
    side_thread* side = shared_side_thread();
    if (side != nullptr && side->start(work)) {
        on_side_thread_ = true;
        return;
    }
    try {
        work();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

side_work::side_work(side_work&& other) noexcept
    : on_side_thread_(std::exchange(other.on_side_thread_, false)),
      failure_(std::exchange(other.failure_, nullptr)) {}

side_work& side_work::operator=(side_work&& other) noexcept {
    if (this != &other) {
        finish_quietly();
        on_side_thread_ = std::exchange(other.on_side_thread_, false);
        failure_ = std::exchange(other.failure_, nullptr);
    }
    return *this;
}

side_work::~side_work() { finish_quietly(); }

void side_work::finish() {
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    if (on_side_thread_) {
        on_side_thread_ = false;
        failure = shared_side_thread()->finish();
    }
    if (failure) std::rethrow_exception(failure);
}

void side_work::finish_quietly() noexcept {
    try {
        finish();
    } catch (...) {
        // Nothing is left to tell once the owner goes without finishing.
    }
}

}  // namespace quillfen
