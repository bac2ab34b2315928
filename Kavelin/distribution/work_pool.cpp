// The distribution's helper threads (see work_pool.h).
#include "distribution/work_pool.h"

#include <pthread.h>

#include <system_error>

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

void WorkPool::serve(std::initializer_list<JobSource *> parts) {
    for (JobSource *part : parts) {
        if (part != nullptr) parts_.push_back(part);
    }
    serving_.store(true, std::memory_order_release);
    wake_.poke_all();
}

void WorkPool::stop() {
    wake_.quit();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

// Asks the parts in their order of priority for one piece of work.
bool WorkPool::serve_one() {
    if (!serving_.load(std::memory_order_acquire)) return false;
    for (JobSource *part : parts_) {
        if (part->serve_one()) return true;
    }
    return false;
}

void WorkPool::helper_main() {
    pthread_setname_np(pthread_self(), "kavelin-help");  // for profiles
    uint64_t seen = 0;
    while (wake_.current(&seen)) {
        if (serve_one()) continue;
        if (!wake_.wait_after(seen)) return;
    }
}
