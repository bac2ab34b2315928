// The tile outputs: the pool of pending buffers, the statistics kept beside
// them, and the writer threads that append handed-over buffers to the tile
// files and close them (see tile_outputs.h for who owns what).
#include "tile_outputs.h"

#include <system_error>

namespace {

// Buffers in the writers' hands at most, for each writer thread: enough to
// keep the writers busy while the record loop fills the next ones, and a
// bound on memory.
constexpr size_t kInHandPerWriter = 8;

}  // namespace

void settle_statistics(TileOutput &t) {
    TileStruct &s = *t.stats;
    s.nPts += t.added;
    s.tmpNPts += t.added;
    s.Xmin = t.low[0];
    s.Ymin = t.low[1];
    s.Zmin = t.Zmin;
    s.Xmax = t.high[0];
    s.Ymax = t.high[1];
    s.Zmax = t.Zmax;
    for (int k = 1; k <= 5; ++k) s.Ret[k - 1] += t.returns[k];
    t.room -= t.added;
    t.added = 0;
    for (auto &n : t.returns) n = 0;
}

TileWriters::TileWriters(unsigned threads) {
    for (unsigned k = 0; k < threads; ++k) {
        auto w = std::make_unique<Writer>();
        try {
            w->thread = std::thread([this, p = w.get()] { writer_main(*p); });
        } catch (const std::system_error &) {
            break;  // the system gives no more threads: the ones started suffice
        }
        writers_.push_back(std::move(w));
    }
}

TileWriters::~TileWriters() {
    stop();
}

unsigned char *TileWriters::take_buffer() {
    std::lock_guard<std::mutex> hold(state_);
    if (!free_buffers_.empty()) {
        unsigned char *b = free_buffers_.back();
        free_buffers_.pop_back();
        return b;
    }
    buffers_.emplace_back(new unsigned char[kTileBufferBytes]);
    return buffers_.back().get();
}

void TileWriters::open(TileOutput &t) {
    t.pending = take_buffer();
    t.used = 0;
    if (!writers_.empty()) {
        t.writer = next_writer_;
        next_writer_ = (next_writer_ + 1) % static_cast<unsigned>(writers_.size());
    }
}

void TileWriters::hand_over(const TileOutput &t, Job job, bool at_once) {
    job.number = next_number_++;
    job.row = t.row;
    job.col = t.col;
    if (writers_.empty() || at_once) {
        carry_out(job);
        done(job, false);
        return;
    }
    {
        // Wait while the writers hold their share of buffers.
        std::unique_lock<std::mutex> hold(state_);
        finished_.wait(hold, [&] { return in_hand_ < kInHandPerWriter * writers_.size(); });
        ++in_hand_;
    }
    Writer &w = *writers_[t.writer];
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.queue.push_back(job);
    }
    w.wake.notify_one();
}

void TileWriters::hand_over_records(TileOutput &t) {
    Job job{0, t.fp, t.pending, t.used, false, 0, 0};
    // The fresh buffer is taken before the full one goes: both are the
    // record loop's until the hand-over.
    t.pending = take_buffer();
    t.used = 0;
    hand_over(t, job, false);
}

void TileWriters::hand_over_close(TileOutput &t, bool at_once) {
    Job job{0, t.fp, t.pending, t.used, true, 0, 0};
    t.fp = nullptr;
    t.pending = nullptr;
    t.used = 0;
    t.close_number = next_number_;
    hand_over(t, job, at_once);
}

// Appends the job's records as the single-threaded rule does; a close that
// cannot write its last bytes leaves the stream open, as the run is ending.
void TileWriters::carry_out(const Job &job) {
    if (job.number > first_failed_.load(std::memory_order_acquire)) return;  // after a failure
    std::optional<WriteFault> fault;
    if (job.bytes > 0 && fwrite(job.data, 1, job.bytes, job.fp) != job.bytes) {
        fault = WriteFault::records;
    } else if (job.close) {
        const bool failed = ferror(job.fp) != 0;
        if (fclose(job.fp) != 0 || failed) fault = WriteFault::close;
    }
    if (!fault) return;
    std::lock_guard<std::mutex> hold(state_);
    if (job.number < first_failed_.load(std::memory_order_relaxed)) {
        failure_ = WriteFailure{job.number, *fault, job.row, job.col};
        first_failed_.store(job.number, std::memory_order_release);
    }
}

void TileWriters::done(const Job &job, bool in_hand) {
    std::lock_guard<std::mutex> hold(state_);
    if (job.data != nullptr) free_buffers_.push_back(job.data);
    if (in_hand) {
        --in_hand_;
        finished_.notify_all();
    }
}

void TileWriters::writer_main(Writer &w) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.wake.wait(hold, [&] { return w.quit || !w.queue.empty(); });
            if (w.queue.empty()) return;  // quit, with nothing left
            job = w.queue.front();
            w.queue.pop_front();
        }
        carry_out(job);
        done(job, true);
    }
}

std::optional<WriteFailure> TileWriters::settle() {
    std::unique_lock<std::mutex> hold(state_);
    finished_.wait(hold, [&] { return in_hand_ == 0; });
    if (first_failed_.load(std::memory_order_relaxed) == kNone) return std::nullopt;
    return failure_;
}

void TileWriters::stop() {
    settle();
    for (auto &w : writers_) {
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->quit = true;
        }
        w->wake.notify_one();
        w->thread.join();
    }
    writers_.clear();
}
