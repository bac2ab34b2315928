// Where idle helpers wait for new work (see wakeup.h).
#include "distribution/wakeup.h"

void Wakeup::poke(unsigned helpers) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++epoch_;
        wake = waiting_ > 0;
    }
    if (!wake) return;
    if (helpers == 1)
        idle_.notify_one();
    else
        idle_.notify_all();
}

void Wakeup::poke_all() {
    poke(0);
}

bool Wakeup::current(uint64_t *seen) {
    std::lock_guard<std::mutex> hold(lock_);
    *seen = epoch_;
    return !quit_;
}

bool Wakeup::wait_after(uint64_t seen) {
    std::unique_lock<std::mutex> hold(lock_);
    ++waiting_;
    idle_.wait(hold, [&] { return quit_ || epoch_ != seen; });
    --waiting_;
    return !quit_;
}

void Wakeup::quit() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    idle_.notify_all();
}
