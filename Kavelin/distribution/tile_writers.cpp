// The tile writers: the pool of pending buffers and the writers that append
// handed-over buffers to the tile files and close them (see tile_writers.h
// for who owns what).
#include "distribution/tile_writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "distribution/tile_statistics.h"
#include "las/las.h"

namespace {

// Buffers in the writers' hands at most, for each writer thread: enough to
// keep the writers busy while the record loop fills the next ones, and a
// bound on memory.
constexpr size_t kInHandPerWriter = 16;

}  // namespace

TileWriters::TileWriters(unsigned helpers, unsigned share, Wakeup *wake)
    : helpers_(wake != nullptr ? helpers : 0),
      buffer_limit_(kInHandPerWriter * (share > 0 ? share : 1)),
      wake_(wake) {}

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

void TileWriters::push() {
    if (batched_ == 0) return;
    size_t listed = 0;
    {
        std::lock_guard<std::mutex> hold(state_);
        in_hand_ += batched_;
        for (const unsigned k : batched_lanes_) {
            Lane &l = *lanes_[k];
            for (const Job &job : l.batch) {
                if (job.kind == Kind::close) l.closing = true;
            }
            l.queue.insert(l.queue.end(), l.batch.begin(), l.batch.end());
            l.batch.clear();
            if (!l.taken && !l.listed) {
                ready_.push_back(k);
                l.listed = true;
                ++listed;
            }
        }
    }
    batched_ = 0;
    batched_lanes_.clear();
    if (listed > 0) wake_->poke(listed);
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
        // Wait while the writers hold their share of buffers.
        std::unique_lock<std::mutex> hold(state_);
        if (buffers_in_hand_ >= buffer_limit_) {
            hold.unlock();
            push();
            hold.lock();
            finished_.wait(hold, [&] { return buffers_in_hand_ < buffer_limit_; });
        }
        ++buffers_in_hand_;
    }
    queue(t.lane, job);
    if (now) push();
}

void TileWriters::hand_over_records(TileOutput &t, uint64_t number, bool now) {
    Job job{number, t.fp, t.pending, t.used, Kind::records, 0, 0};
    // The fresh buffer is taken before the full one goes: both are the
    // record loop's until the hand-over.
    t.pending = take_buffer();
    t.used = 0;
    hand_over(t, job, false, now);
}

void TileWriters::hand_over_close(TileOutput &t, bool at_once) {
    Job job{kNext, t.fp, t.pending, t.used, Kind::close, 0, 0};
    t.fp = nullptr;
    t.pending = nullptr;
    t.used = 0;
    t.close_number = next_number_;
    hand_over(t, job, at_once);
}

void TileWriters::copy_in(TileOutput &t, size_t at, const unsigned char *from, size_t bytes,
                          SlotHold hold) {
    if (helpers_ == 0) {
        memcpy(t.pending + at, from, bytes);
        hold.release();
        return;
    }
    Job job{0, nullptr, t.pending + at, bytes, Kind::copy, t.row, t.col, from, hold};
    queue(t.lane, job);
}

void TileWriters::hand_over_cut(TileOutput &t) {
    Job job{kNext, t.fp, nullptr, 0, Kind::create, 0, 0};
    hand_over(t, job, false, false);
}

void TileWriters::hand_over_run(TileOutput &t, uint64_t number, const unsigned char *from,
                                size_t bytes, SlotHold hold) {
    Job job{number, t.fp, nullptr, bytes, Kind::run, 0, 0, from, hold};
    hand_over(t, job, false, false);
}

// Appends the job's records as the single-threaded rule does; a close that
// cannot write its last bytes leaves the stream open, as the run is ending.
// A copy is always made: it writes nothing to a file.
void TileWriters::carry_out(const Job &job) {
    if (job.kind == Kind::copy) {
        memcpy(job.data, job.from, job.bytes);
        job.hold.release();
        return;
    }
    if (job.number > first_failed_.load(std::memory_order_acquire)) {  // after a failure
        if (job.kind == Kind::run) job.hold.release();
        return;
    }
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
    const unsigned char *data = job.kind == Kind::run ? job.from : job.data;
    const bool written = job.bytes == 0 || write_records(job, data);
    if (job.kind == Kind::run) job.hold.release();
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
    if (job.kind == Kind::copy || job.data == nullptr) return;
    std::lock_guard<std::mutex> hold(state_);
    free_buffers_.push_back(job.data);
}

bool TileWriters::serve_one() {
    std::unique_lock<std::mutex> hold(state_);
    if (ready_.empty()) return false;
    const unsigned k = ready_.front();
    ready_.pop_front();
    Lane &l = *lanes_[k];
    l.listed = false;
    l.taken = true;
    // The lane's list of jobs in hand keeps its room from one turn to the next.
    std::vector<Job> &jobs = l.in_hand;
    jobs.swap(l.queue);
    hold.unlock();
    size_t buffers = 0;
    for (const Job &job : jobs) {
        carry_out(job);
        if (job.kind != Kind::copy && job.data != nullptr) ++buffers;
    }
    hold.lock();
    for (const Job &job : jobs) {
        if (job.kind != Kind::copy && job.data != nullptr) free_buffers_.push_back(job.data);
    }
    in_hand_ -= jobs.size();
    buffers_in_hand_ -= buffers;
    jobs.clear();
    l.taken = false;
    if (!l.queue.empty()) {
        ready_.push_back(k);
        l.listed = true;
    } else if (l.closing) {
        l.closing = false;
        free_lanes_.push_back(k);
    }
    finished_.notify_all();
    return true;
}

std::optional<WriteFailure> TileWriters::settle() {
    push();
    std::unique_lock<std::mutex> hold(state_);
    finished_.wait(hold, [&] { return in_hand_ == 0; });
    if (first_failed_.load(std::memory_order_relaxed) == kNone) return std::nullopt;
    return failure_;
}

void TileWriters::stop() {
    settle();
    helpers_ = 0;
}
