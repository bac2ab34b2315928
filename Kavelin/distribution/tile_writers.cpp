// The tile writers: the pool of pending buffers, the copies of gathered
// blocks into them, and the writers that append handed-over buffers to the
// tile files and close them (see tile_writers.h for who owns what).
#include "distribution/tile_writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "distribution/record_tests.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"

namespace {

// Buffers in the writers' hands at most, for each writer thread: enough to
// keep the writers busy while the record loop fills the next ones, and a
// bound on memory.
constexpr size_t kInHandPerWriter = 32;

// Tile buffers allocated at once when the pool runs out (2 MiB), so that it
// grows by a few large allocations, each a mapping of its own, rather than
// many; the pages of the buffers not yet taken are not touched.
constexpr size_t kBuffersPerChunk = 16;

// Copies the `count` records of Length bytes (0: `length`) at `indices` of
// `records` to `to`, one after another.
template <size_t Length>
void copy_records_as(unsigned char *to, const unsigned char *records, const uint16_t *indices,
                     uint32_t count, size_t length) {
    const size_t l = Length != 0 ? Length : length;
    for (uint32_t k = 0; k < count; ++k)
        memcpy(to + static_cast<size_t>(k) * l, records + static_cast<size_t>(indices[k]) * l, l);
}

void copy_records(unsigned char *to, const unsigned char *records, const uint16_t *indices,
                  uint32_t count, size_t length) {
    with_record_length(length, [&](auto l) {
        copy_records_as<decltype(l)::value>(to, records, indices, count, length);
    });
}

}  // namespace

TileWriters::TileWriters(unsigned helpers, unsigned share, Wakeup *wake)
    : helpers_(wake != nullptr ? helpers : 0),
      buffer_limit_(kInHandPerWriter * (share > 0 ? share : 1)),
      wake_(wake) {}

TileWriters::~TileWriters() {
    stop();
}

void TileWriters::take_buffer(TileOutput &t) {
    std::lock_guard<std::mutex> hold(state_);
    if (free_buffers_.empty()) {
        chunks_.emplace_back(new unsigned char[kBuffersPerChunk * kTileBufferBytes]);
        for (size_t k = kBuffersPerChunk; k > 0; --k) {
            buffers_.push_back(std::make_unique<Buffer>());
            buffers_.back()->bytes = chunks_.back().get() + (k - 1) * kTileBufferBytes;
            free_buffers_.push_back(static_cast<unsigned>(buffers_.size() - 1));
        }
    }
    t.buffer = free_buffers_.back();
    free_buffers_.pop_back();
    // (A buffer's bytes stay where they are while the pool grows.)
    t.pending = buffers_[t.buffer]->bytes;
}

void TileWriters::open(TileOutput &t) {
    take_buffer(t);
    t.used = 0;
    if (helpers_ == 0) return;
    std::lock_guard<std::mutex> hold(state_);
    if (free_lanes_.empty()) {
        lanes_.push_back(std::make_unique<Lane>());
        t.lane = static_cast<unsigned>(lanes_.size() - 1);
    } else {
        t.lane = free_lanes_.back();
        free_lanes_.pop_back();
    }
}

void TileWriters::queue(unsigned lane, const Job &job) {
    Lane &l = *lanes_[lane];
    if (l.batch.empty()) batched_lanes_.push_back(lane);
    l.batch.push_back(job);
    ++batched_;
}

bool TileWriters::runnable(Lane &l, unsigned k) {
    if (l.queue.empty()) return false;
    const unsigned b = l.queue.front().buffer;
    if (b == kNoBuffer || buffers_[b]->fills == 0) return true;
    buffers_[b]->waiting = static_cast<int>(k);
    return false;
}

bool TileWriters::list_if_runnable(unsigned k) {
    Lane &l = *lanes_[k];
    if (l.taken || l.listed || !runnable(l, k)) return false;
    ready_.push_back(k);
    l.listed = true;
    return true;
}

void TileWriters::push() {
    if (filling_.records != nullptr) {
        filled_.push_back(std::move(filling_));
        filling_ = BlockFill{};
    }
    if (batched_ == 0 && filled_.empty()) return;
    size_t woken = 0;
    {
        std::lock_guard<std::mutex> hold(state_);
        // The copies first: a write pushed with them waits for them.
        for (BlockFill &f : filled_) {
            for (const Fill &c : f.fills) ++buffers_[c.buffer]->fills;
            fills_.push_back(std::move(f));
            ++in_hand_;
            ++woken;
        }
        in_hand_ += batched_;
        for (const unsigned k : batched_lanes_) {
            Lane &l = *lanes_[k];
            for (const Job &job : l.batch) {
                if (job.kind == Kind::close) l.closing = true;
            }
            l.queue.insert(l.queue.end(), l.batch.begin(), l.batch.end());
            l.batch.clear();
            if (list_if_runnable(k)) ++woken;
        }
    }
    filled_.clear();
    batched_ = 0;
    batched_lanes_.clear();
    if (woken > 0) wake_->poke(static_cast<unsigned>(woken));
}

void TileWriters::hand_over(const TileOutput &t, Job job, bool at_once, bool now) {
    if (job.number == kNext) job.number = next_number_++;
    if (job.number >= next_number_) next_number_ = job.number + 1;
    job.row = t.row;
    job.col = t.col;
    job.laz = t.laz;
    if (helpers_ == 0 || at_once) {
        carry_out(job);
        done(job);
        if (at_once && job.kind == Kind::close && helpers_ != 0) {
            // Nothing of the tile was in the writers' hands: its lane is free.
            std::lock_guard<std::mutex> hold(state_);
            free_lanes_.push_back(t.lane);
        }
        return;
    }
    if (job.data != nullptr) {
        // While the writers hold their share of buffers, the caller carries
        // out waiting work itself, or waits.
        std::unique_lock<std::mutex> hold(state_);
        if (buffers_in_hand_ >= buffer_limit_) {
            hold.unlock();
            push();
            hold.lock();
            wait_serving(hold, [&] { return buffers_in_hand_ < buffer_limit_; });
        }
        ++buffers_in_hand_;
    }
    queue(t.lane, job);
    if (now) push();
}

void TileWriters::hand_over_records(TileOutput &t, uint64_t number, bool now) {
    Job job{number, t.fp, t.pending, t.buffer, t.used, Kind::records, 0, 0};
    // The fresh buffer is taken before the full one goes: both are the
    // record loop's until the hand-over.
    take_buffer(t);
    t.used = 0;
    hand_over(t, job, false, now);
}

void TileWriters::hand_over_close(TileOutput &t, bool at_once) {
    Job job{kNext, t.fp, t.pending, t.buffer, t.used, Kind::close, 0, 0};
    t.fp = nullptr;
    t.pending = nullptr;
    t.buffer = kNoBuffer;
    t.used = 0;
    t.close_number = next_number_;
    hand_over(t, job, at_once);
}

void TileWriters::fill(TileOutput &t, size_t at, const RecordBlock &block, const uint16_t *indices,
                       uint32_t count, size_t length) {
    if (helpers_ == 0) {
        copy_records(t.pending + at, block.records, indices, count, length);
        return;
    }
    if (filling_.records != block.records) {
        if (filling_.records != nullptr) filled_.push_back(std::move(filling_));
        filling_ = BlockFill{block.records, length, {}, block.hold_slot()};
    }
    filling_.fills.push_back(Fill{t.pending + at, indices, count, t.buffer});
}

void TileWriters::hand_over_cut(TileOutput &t) {
    Job job{kNext, t.fp, nullptr, kNoBuffer, 0, Kind::create, 0, 0};
    hand_over(t, job, false, false);
}

// Appends the job's records as the single-threaded rule does; a close that
// cannot write its last bytes leaves the stream open, as the run is ending.
void TileWriters::carry_out(const Job &job) {
    if (job.number > first_failed_.load(std::memory_order_acquire)) return;  // after a failure
    if (job.kind == Kind::create) {
        // The stream has written its whole blocks of the header region over
        // the file's first bytes and holds the rest: the file is cut where
        // the written bytes end. (Only a regular file has bytes to cut, as
        // with opening it to be emptied.)
        const int fd = fileno(job.fp);
        struct stat file;
        off_t written = 0;
        if (fstat(fd, &file) != 0 ||
            (S_ISREG(file.st_mode) &&
             ((written = lseek(fd, 0, SEEK_CUR)) < 0 || ftruncate(fd, written) != 0)))
            record_failure(job, WriteFault::create);
        return;
    }
    std::optional<WriteFault> fault;
    const bool written = job.bytes == 0 || write_records(job, job.data);
    if (!written) {
        fault = WriteFault::records;
    } else if (job.kind == Kind::close) {
        const bool failed = ferror(job.fp) != 0;
        if (fclose(job.fp) != 0 || failed) fault = WriteFault::close;
    }
    if (fault) record_failure(job, *fault);
}

// A job's records appended to its tile: through the stream, or a LAZ tile's
// through its sequence.
bool TileWriters::write_records(const Job &job, const unsigned char *data) {
    if (job.laz == nullptr) return fwrite(data, 1, job.bytes, job.fp) == job.bytes;
    const size_t count = job.bytes / laz_record_->record_length();
    return append_sequence(fileno(job.fp), *laz_record_, *job.laz, data, count) == 0;
}

void TileWriters::record_failure(const Job &job, WriteFault fault) {
    std::lock_guard<std::mutex> hold(state_);
    if (job.number < first_failed_.load(std::memory_order_relaxed)) {
        failure_ = WriteFailure{job.number, fault, job.row, job.col};
        first_failed_.store(job.number, std::memory_order_release);
    }
}

// Gives a carried-out job's buffer back to the pool (on the caller's thread,
// for a hand-over carried out at once).
void TileWriters::done(const Job &job) {
    if (job.buffer == kNoBuffer) return;
    std::lock_guard<std::mutex> hold(state_);
    free_buffers_.push_back(job.buffer);
}

// Makes the copies of the first block pushed: any helper, any time.
bool TileWriters::serve_fill(std::unique_lock<std::mutex> &hold) {
    BlockFill f = std::move(fills_.front());
    fills_.pop_front();
    hold.unlock();
    for (const Fill &c : f.fills) copy_records(c.to, f.records, c.indices, c.count, f.length);
    hold.lock();
    size_t listed = 0;
    for (const Fill &c : f.fills) {
        Buffer &b = *buffers_[c.buffer];
        if (--b.fills == 0 && b.waiting >= 0) {
            const unsigned k = static_cast<unsigned>(b.waiting);
            b.waiting = -1;
            if (list_if_runnable(k)) ++listed;
        }
    }
    --in_hand_;
    finished_.notify_all();
    hold.unlock();
    f.hold.release();
    if (listed > 0) wake_->poke(static_cast<unsigned>(listed));
    return true;
}

// Carries out the jobs of the first ready lane, up to the first one whose
// buffer waits for copies.
bool TileWriters::serve_lane(std::unique_lock<std::mutex> &hold) {
    const unsigned k = ready_.front();
    ready_.pop_front();
    Lane &l = *lanes_[k];
    l.listed = false;
    l.taken = true;
    // The lane's list of jobs in hand keeps its room from one turn to the next.
    std::vector<Job> &jobs = l.in_hand;
    size_t n = 0;
    while (n < l.queue.size()) {
        const unsigned b = l.queue[n].buffer;
        if (b != kNoBuffer && buffers_[b]->fills != 0) break;
        ++n;
    }
    jobs.assign(l.queue.begin(), l.queue.begin() + static_cast<std::ptrdiff_t>(n));
    l.queue.erase(l.queue.begin(), l.queue.begin() + static_cast<std::ptrdiff_t>(n));
    hold.unlock();
    size_t buffers = 0;
    for (const Job &job : jobs) {
        carry_out(job);
        if (job.data != nullptr) ++buffers;
    }
    hold.lock();
    for (const Job &job : jobs) {
        if (job.buffer != kNoBuffer) free_buffers_.push_back(job.buffer);
    }
    in_hand_ -= jobs.size();
    buffers_in_hand_ -= buffers;
    jobs.clear();
    l.taken = false;
    if (!l.queue.empty()) {
        list_if_runnable(k);
    } else if (l.closing) {
        l.closing = false;
        free_lanes_.push_back(k);
    }
    finished_.notify_all();
    return true;
}

bool TileWriters::serve_one() {
    std::unique_lock<std::mutex> hold(state_);
    if (!fills_.empty()) return serve_fill(hold);
    if (!ready_.empty()) return serve_lane(hold);
    return false;
}

template <typename Done>
void TileWriters::wait_serving(std::unique_lock<std::mutex> &hold, Done &&done) {
    // (A helper lists a lane again when it finds more of its jobs pushed
    // while it carried out the others, or when the copies a lane waits for
    // are made, and tells of it through finished_.)
    auto work = [&] { return !fills_.empty() || !ready_.empty(); };
    while (!done()) {
        if (!work()) {
            finished_.wait(hold, [&] { return done() || work(); });
            continue;
        }
        hold.unlock();
        serve_one();
        hold.lock();
    }
}

std::optional<WriteFailure> TileWriters::settle() {
    push();
    std::unique_lock<std::mutex> hold(state_);
    wait_serving(hold, [&] { return in_hand_ == 0; });
    if (first_failed_.load(std::memory_order_relaxed) == kNone) return std::nullopt;
    return failure_;
}

void TileWriters::stop() {
    settle();
    helpers_ = 0;
}
