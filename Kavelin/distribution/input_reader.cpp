// The input reader: blocks of whole point records, read by positioned reads
// and, on the worker threads, gathered into runs per tile there too (see
// input_reader.h).
#include "distribution/input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "distribution/point_record.h"

namespace {

// Slots for each worker thread, and a few more: the block the loop holds,
// and those whose runs the tile writers are still copying.
constexpr size_t kSlotsPerWorker = 4;
constexpr size_t kExtraSlots = 8;

}  // namespace

InputReader::InputReader(unsigned threads, size_t record_length)
    : record_length_(record_length), block_records_(kReadBlockBytes / record_length) {
    static_assert(kReadBlockBytes / 20 <= kMaxGatheredBlockRecords);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this] { worker_main(); });
        } catch (const std::system_error &) {
            break;  // the system gives no more threads: the ones started suffice
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    slots_ = std::vector<Slot>(threads_.empty() ? 1
                                                : kSlotsPerWorker * threads_.size() + kExtraSlots);
    for (Slot &s : slots_) s.bytes.reset(new unsigned char[block_records_ * record_length_]);
    free_slots_ = slots_.size();
}

InputReader::~InputReader() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        reading_ = false;
        quit_ = true;
    }
    worker_wake_.notify_all();
    for (std::thread &t : threads_) t.join();
}

// Reads up to `want` records at `offset`; the whole records read, fewer
// than `want` when the input ends or cannot be read further.
size_t InputReader::read_block(unsigned char *into, off_t offset, size_t want) const {
    const size_t bytes = want * record_length_;
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = pread(fd_, into + got, bytes - got, offset + static_cast<off_t>(got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got / record_length_;
}

// The records of block `block` of the current input.
size_t InputReader::records_of(uint64_t block) const {
    const uint64_t first = block * block_records_;
    const uint64_t left = declared_ - first;
    return left < block_records_ ? static_cast<size_t>(left) : block_records_;
}

void InputReader::start(int fd, off_t offset, uint64_t declared, const LocateJob &job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        fd_ = fd;
        offset_ = offset;
        declared_ = declared;
        blocks_ = declared / block_records_ + (declared % block_records_ != 0 ? 1 : 0);
        job_ = job;
        claimed_ = 0;
        taken_ = 0;
        held_ = -1;
        short_block_ = UINT64_MAX;
        next_inline_ = 0;
        ahead_ = !threads_.empty() && blocks_ > 1;
        reading_ = ahead_;
    }
    if (ahead_) worker_wake_.notify_all();
}

void InputReader::drop(unsigned slot) {
    Slot &s = slots_[slot];
    if (s.holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s.ready = false;
        s.free = true;
        ++free_slots_;
    }
    worker_wake_.notify_one();
    loop_wake_.notify_all();
}

const RecordBlock *InputReader::next() {
    if (!ahead_) {
        if (next_inline_ >= blocks_ || next_inline_ > short_block_) return nullptr;
        Slot &slot = slots_[0];
        const size_t want = records_of(next_inline_);
        const size_t got = read_block(
            slot.bytes.get(),
            offset_ + static_cast<off_t>(next_inline_ * block_records_ * record_length_), want);
        if (got < want) short_block_ = next_inline_;
        ++next_inline_;
        slot.block = RecordBlock{slot.bytes.get(), got, want, nullptr, 0};
        return &slot.block;
    }
    if (held_ >= 0) {
        // The loop's hold on the block it had goes.
        const unsigned slot = static_cast<unsigned>(held_);
        held_ = -1;
        drop(slot);
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (taken_ >= blocks_ || taken_ > short_block_) return nullptr;
    Slot *found = nullptr;
    loop_wake_.wait(hold, [&] {
        for (Slot &s : slots_) {
            if (s.ready && s.number == taken_) {
                found = &s;
                return true;
            }
        }
        return false;
    });
    ++taken_;
    held_ = static_cast<int>(found - slots_.data());
    return &found->block;
}

void InputReader::stop() {
    if (ahead_ && held_ >= 0) {
        const unsigned slot = static_cast<unsigned>(held_);
        held_ = -1;
        drop(slot);
    }
    std::unique_lock<std::mutex> hold(lock_);
    reading_ = false;
    // Blocks read ahead and never taken are held by nobody else; the rest
    // come back when the writers drop them.
    loop_wake_.wait(hold, [&] {
        for (Slot &s : slots_) {
            if (!s.free && s.ready && s.number >= taken_) {
                s.holds.store(0, std::memory_order_relaxed);
                s.ready = false;
                s.free = true;
                ++free_slots_;
            }
        }
        return busy_ == 0 && free_slots_ == slots_.size();
    });
    blocks_ = 0;
    claimed_ = 0;
    taken_ = 0;
    next_inline_ = 0;
    ahead_ = false;
    fd_ = -1;
}

void InputReader::worker_main() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        worker_wake_.wait(hold, [&] { return quit_ || (reading_ && free_slots_ > 0); });
        if (quit_) return;
        const uint64_t block = claimed_++;
        if (claimed_ >= blocks_) reading_ = false;
        Slot *slot = nullptr;
        for (Slot &s : slots_) {
            if (s.free) {
                slot = &s;
                break;
            }
        }
        slot->free = false;
        slot->ready = false;
        slot->number = block;
        --free_slots_;
        const size_t want = records_of(block);
        const off_t offset = offset_ + static_cast<off_t>(block * block_records_ * record_length_);
        ++busy_;
        hold.unlock();
        // The slot is this worker's, and the input fixed, until the block is
        // marked ready.
        const size_t got = read_block(slot->bytes.get(), offset, want);
        gather_records(job_, slot->bytes.get(), got, slot->gathered);
        hold.lock();
        --busy_;
        slot->block = RecordBlock{slot->bytes.get(), got, want, &slot->gathered,
                                  static_cast<unsigned>(slot - slots_.data())};
        slot->holds.store(1, std::memory_order_relaxed);  // the loop's, from next()
        slot->ready = true;
        if (got < want && block < short_block_) {
            // The input ends here: no later block is claimed.
            short_block_ = block;
            reading_ = false;
        }
        loop_wake_.notify_all();
    }
}
