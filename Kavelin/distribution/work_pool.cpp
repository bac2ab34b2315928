// The distribution's helper threads (see work_pool.h).
#include "distribution/work_pool.h"

#include <pthread.h>

#include <system_error>

#include "distribution/input_reader.h"
#include "distribution/tile_outputs.h"

void Wakeup::poke(unsigned helpers) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++epoch_;
        wake = waiting_ > 0;
    }
    // With nobody waiting the notification can be skipped: a busy helper compares epoch_ under
    // this same lock before it sleeps, so it still sees the poke.
    if (!wake) return;
    if (helpers == 1)
        idle_.notify_one();
    else
        idle_.notify_all();
}

void Wakeup::poke_all() {
    // Any count other than 1, so also 0, makes poke notify every waiting helper.
    poke(0);
}

WorkPool::WorkPool(unsigned threads) {
    for (unsigned k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this] { helper_main(); });
        } catch (const std::system_error &) {
            break;  // the system gives no more threads: the ones started suffice
        }
    }
}

WorkPool::~WorkPool() {
    stop();
}

void WorkPool::serve(TileWriters *writers, InputReader *reader) {
    {
        std::lock_guard<std::mutex> hold(wake_.lock_);
        writers_ = writers;
        reader_ = reader;
    }
    // The raised epoch_ sends helpers that went idle on null parts round the loop to read the new
    // pointers.
    wake_.poke_all();
}

// Clearing threads_ after the joins lets the destructor call this again after an explicit stop.
void WorkPool::stop() {
    {
        std::lock_guard<std::mutex> hold(wake_.lock_);
        wake_.quit_ = true;
    }
    wake_.idle_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

void WorkPool::helper_main() {
    pthread_setname_np(pthread_self(), "kavelin-help");  // for profiles
    std::unique_lock<std::mutex> hold(wake_.lock_);
    for (;;) {
        if (wake_.quit_) return;
        // Noted before looking for work: if a poke moves epoch_ from 4 to 5 while serve_one finds
        // nothing, the wait's condition already holds and the helper looks again instead of
        // sleeping through it.
        const uint64_t seen = wake_.epoch_;
        TileWriters *const writers = writers_;
        InputReader *const reader = reader_;
        hold.unlock();
        // Writing first: it gives the reader's slots and the writers'
        // buffers back, which the rest of the pipeline waits for.
        const bool worked = (writers != nullptr && writers->serve_one()) ||
                            (reader != nullptr && reader->serve_one());
        hold.lock();
        if (worked) continue;
        ++wake_.waiting_;
        wake_.idle_.wait(hold, [&] { return wake_.quit_ || wake_.epoch_ != seen; });
        --wake_.waiting_;
    }
}
