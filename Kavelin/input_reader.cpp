// The input reader: blocks of whole point records, read by positioned reads
// and, on the reader thread, located there too (see input_reader.h).
#include "input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// Blocks read ahead at most: the reader stays this far in front of the
// record loop.
constexpr size_t kBlocksAhead = 4;

}  // namespace

InputReader::InputReader(bool thread, size_t record_length)
    : record_length_(record_length),
      block_records_(kReadBlockBytes / record_length) {
    if (thread) {
        try {
            thread_ = std::thread([this] { reader_main(); });
            has_thread_ = true;
        } catch (const std::system_error &) {
            // No thread to be had: the record loop reads.
        }
    }
    slots_.resize(has_thread_ ? kBlocksAhead : 1);
    for (Slot &s : slots_) {
        s.bytes.reset(new unsigned char[block_records_ * record_length_]);
        if (has_thread_) s.codes.reset(new int32_t[block_records_]);
    }
}

InputReader::~InputReader() {
    if (!has_thread_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        reading_ = false;
        quit_ = true;
    }
    reader_wake_.notify_one();
    thread_.join();
}

// Reads up to `want` records at `offset` into the slot; the whole records
// read, fewer than `want` when the input ends or cannot be read further.
size_t InputReader::read_block(Slot &slot, off_t offset, size_t want) const {
    const size_t bytes = want * record_length_;
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n =
            pread(fd_, slot.bytes.get() + got, bytes - got, offset + static_cast<off_t>(got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got / record_length_;
}

void InputReader::start(int fd, off_t offset, uint32_t declared, const LocateJob &job) {
    std::lock_guard<std::mutex> hold(lock_);
    fd_ = fd;
    offset_ = offset;
    left_ = declared;
    job_ = job;
    published_ = 0;
    taken_ = 0;
    released_ = 0;
    ahead_ = has_thread_ && declared > block_records_;
    reading_ = ahead_;
    if (ahead_) reader_wake_.notify_one();
}

const RecordBlock *InputReader::next() {
    if (!ahead_) {
        if (left_ == 0) return nullptr;
        Slot &slot = slots_[0];
        const size_t want = left_ < block_records_ ? static_cast<size_t>(left_) : block_records_;
        const size_t got = read_block(slot, offset_, want);
        offset_ += static_cast<off_t>(got * record_length_);
        left_ = got < want ? 0 : left_ - got;
        slot.block = RecordBlock{slot.bytes.get(), nullptr, got, want};
        return &slot.block;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (taken_ > released_) {
        ++released_;  // the block the loop held goes back
        reader_wake_.notify_one();
    }
    loop_wake_.wait(hold, [&] { return published_ > taken_ || (!reading_ && !busy_); });
    if (published_ == taken_) return nullptr;
    Slot &slot = slots_[taken_ % slots_.size()];
    ++taken_;
    return &slot.block;
}

void InputReader::stop() {
    std::unique_lock<std::mutex> hold(lock_);
    reading_ = false;
    loop_wake_.wait(hold, [&] { return !busy_; });
    left_ = 0;
    published_ = 0;
    taken_ = 0;
    released_ = 0;
    ahead_ = false;
    fd_ = -1;
}

void InputReader::reader_main() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        reader_wake_.wait(hold, [&] {
            return quit_ || (reading_ && published_ - released_ < slots_.size());
        });
        if (quit_) return;
        Slot &slot = slots_[published_ % slots_.size()];
        const size_t want = left_ < block_records_ ? static_cast<size_t>(left_) : block_records_;
        const off_t offset = offset_;
        busy_ = true;
        hold.unlock();
        // The slot is free and the job fixed until the block is published.
        const size_t got = read_block(slot, offset, want);
        locate_records(job_, slot.bytes.get(), got, slot.codes.get());
        hold.lock();
        busy_ = false;
        if (reading_) {
            slot.block = RecordBlock{slot.bytes.get(), slot.codes.get(), got, want};
            ++published_;
            offset_ += static_cast<off_t>(got * record_length_);
            left_ -= got;
            if (got < want || left_ == 0) reading_ = false;
        }
        loop_wake_.notify_one();
    }
}
