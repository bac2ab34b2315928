// The input reader: blocks of whole point records, read by positioned reads
// and, on the reader threads, located there too (see input_reader.h).
#include "input_reader.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// Blocks in flight for each reader thread: read or being read ahead of the
// record loop.
constexpr size_t kBlocksPerReader = 3;

}  // namespace

InputReader::InputReader(unsigned threads, size_t record_length)
    : record_length_(record_length), block_records_(kReadBlockBytes / record_length) {
    for (unsigned k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this] { reader_main(); });
        } catch (const std::system_error &) {
            break;  // the system gives no more threads: the ones started suffice
        }
    }
    slots_.resize(threads_.empty() ? 1 : kBlocksPerReader * threads_.size() + 1);
    for (Slot &s : slots_) {
        s.bytes.reset(new unsigned char[block_records_ * record_length_]);
        if (threads_.empty()) continue;
        s.codes.reset(new int32_t[block_records_]);
        s.units.reset(new XYPair[block_records_]);
    }
}

InputReader::~InputReader() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        reading_ = false;
        quit_ = true;
    }
    reader_wake_.notify_all();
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

void InputReader::start(int fd, off_t offset, uint32_t declared, const LocateJob &job) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        fd_ = fd;
        offset_ = offset;
        declared_ = declared;
        blocks_ = (static_cast<uint64_t>(declared) + block_records_ - 1) / block_records_;
        job_ = job;
        claimed_ = 0;
        taken_ = 0;
        released_ = 0;
        short_block_ = UINT64_MAX;
        next_inline_ = 0;
        for (Slot &s : slots_) s.ready = false;
        ahead_ = !threads_.empty() && blocks_ > 1;
        reading_ = ahead_;
    }
    if (ahead_) reader_wake_.notify_all();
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
        slot.block = RecordBlock{slot.bytes.get(), nullptr, nullptr, got, want};
        return &slot.block;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (taken_ > released_) {
        // The block the loop held goes back.
        slots_[released_ % slots_.size()].ready = false;
        ++released_;
        reader_wake_.notify_one();
    }
    if (taken_ >= blocks_ || taken_ > short_block_) return nullptr;
    Slot &slot = slots_[taken_ % slots_.size()];
    loop_wake_.wait(hold, [&] { return slot.ready; });
    ++taken_;
    return &slot.block;
}

void InputReader::stop() {
    std::unique_lock<std::mutex> hold(lock_);
    reading_ = false;
    loop_wake_.wait(hold, [&] { return busy_ == 0; });
    for (Slot &s : slots_) s.ready = false;
    blocks_ = 0;
    claimed_ = 0;
    taken_ = 0;
    released_ = 0;
    next_inline_ = 0;
    ahead_ = false;
    fd_ = -1;
}

void InputReader::reader_main() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        reader_wake_.wait(
            hold, [&] { return quit_ || (reading_ && claimed_ - released_ < slots_.size()); });
        if (quit_) return;
        const uint64_t block = claimed_++;
        if (claimed_ >= blocks_) reading_ = false;
        Slot &slot = slots_[block % slots_.size()];
        const size_t want = records_of(block);
        const off_t offset = offset_ + static_cast<off_t>(block * block_records_ * record_length_);
        ++busy_;
        hold.unlock();
        // The slot is this reader's, and the input fixed, until the block is
        // marked ready.
        const size_t got = read_block(slot.bytes.get(), offset, want);
        locate_records(job_, slot.bytes.get(), got, slot.codes.get(), slot.units.get());
        hold.lock();
        --busy_;
        slot.block = RecordBlock{slot.bytes.get(), slot.codes.get(), slot.units.get(), got, want};
        slot.ready = true;
        if (got < want && block < short_block_) {
            // The input ends here: no later block is claimed.
            short_block_ = block;
            reading_ = false;
        }
        loop_wake_.notify_all();
    }
}
