// The input reader: blocks of whole point records, read by positioned reads
// and, on the helper threads, gathered into runs per tile there too (see
// input_reader.h).
#include "distribution/input_reader.h"

#include <unistd.h>

#include <cerrno>

#include "distribution/record_shift.h"
#include "las/las.h"

namespace {

// Slots beyond kSlotsPerReader a reader: the block the loop holds, and
// those whose runs the tile writers are still copying.
constexpr size_t kExtraSlots = 8;

}  // namespace

InputReader::InputReader(unsigned readers, size_t record_length, Wakeup *wake)
    : record_length_(record_length),
      block_records_(kReadBlockBytes / record_length),
      wake_(readers > 0 ? wake : nullptr) {
    static_assert(kReadBlockBytes / 20 <= kMaxGatheredBlockRecords);
    std::lock_guard<std::mutex> hold(lock_);
    slots_ = std::vector<Slot>(wake_ == nullptr ? 1 : kSlotsPerReader * readers + kExtraSlots);
    for (Slot &s : slots_) {
        s.bytes.reset(new unsigned char[block_records_ * record_length_]);
        s.capacity = block_records_;
    }
    free_slots_ = slots_.size();
    for (size_t k = slots_.size(); k > 0; --k) free_list_.push_back(static_cast<unsigned>(k - 1));
}

InputReader::~InputReader() = default;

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

// Moves the records of a block read for an input with a shift into the
// survey's frame; false when one would leave 32 bits.
bool InputReader::shift_block(unsigned char *records, size_t count) const {
    return !shift_.any() || shift_records(records, count, record_length_, shift_);
}

// Fills the slot with block `block` of the current input, `want` records:
// read, or for a LAZ input decoded; the whole records it holds then.
size_t InputReader::fill(Slot &slot, uint64_t block, size_t want) {
    if (source_ == Source::file)
        return read_block(slot.bytes.get(),
                          offset_ + static_cast<off_t>(block * block_records_ * record_length_),
                          want);
    if (want > slot.capacity) {
        slot.bytes.reset(new unsigned char[want * record_length_]);
        slot.capacity = want;
    }
    laz::Status s;
    if (source_ == Source::sequential) {
        s = sequential_->read(slot.bytes.get(), want);
    } else {
        const laz::ChunkEntry &c = (*chunked_.chunks)[block];
        slot.packed.resize(static_cast<size_t>(c.byte_count));
        s = chunked_.source->read_at(c.offset, slot.packed.data(), slot.packed.size());
        if (s.ok())
            s = laz::decode_chunk(*chunked_.record, slot.packed.data(), slot.packed.size(),
                                  c.point_count, slot.bytes.get());
    }
    if (s.ok()) return want;
    slot.fault = source_ == Source::chunks
                     ? "chunk " + std::to_string(block + 1) + " of " +
                           std::to_string(chunked_.chunks->size()) + ": " + s.message()
                     : s.message();
    return 0;
}

// The records of block `block` of the current input.
size_t InputReader::records_of(uint64_t block) const {
    if (source_ == Source::chunks)
        return static_cast<size_t>((*chunked_.chunks)[block].point_count);
    const uint64_t first = block * block_records_;
    const uint64_t left = declared_ - first;
    return left < block_records_ ? static_cast<size_t>(left) : block_records_;
}

// Starts the current input's blocks (its source set by the caller, under
// the lock), read ahead by the helpers when `ahead` allows it.
void InputReader::begin(uint64_t declared, uint64_t blocks, const LocateJob &job,
                        const StepShift &shift, bool ahead) {
    ++input_;
    declared_ = declared;
    blocks_ = blocks;
    job_ = job;
    shift_ = shift;
    claimed_ = 0;
    taken_ = 0;
    held_ = -1;
    short_block_ = UINT64_MAX;
    next_inline_ = 0;
    ahead_ = ahead && wake_ != nullptr && blocks_ > 1;
    reading_ = ahead_;
}

void InputReader::start(int fd, off_t offset, uint64_t declared, const LocateJob &job,
                        const StepShift &shift) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        source_ = Source::file;
        fd_ = fd;
        offset_ = offset;
        begin(declared, declared / block_records_ + (declared % block_records_ != 0 ? 1 : 0), job,
              shift, true);
    }
    if (ahead_) wake_->poke_all();
}

void InputReader::start_chunks(const ChunkedInput &input, uint64_t declared, const LocateJob &job,
                               const StepShift &shift) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        source_ = Source::chunks;
        chunked_ = input;
        begin(declared, input.chunks->size(), job, shift, true);
    }
    if (ahead_) wake_->poke_all();
}

void InputReader::start_sequential(laz::PointReader *reader, uint64_t declared,
                                   const LocateJob &job, const StepShift &shift) {
    std::lock_guard<std::mutex> hold(lock_);
    source_ = Source::sequential;
    sequential_ = reader;
    begin(declared, declared / block_records_ + (declared % block_records_ != 0 ? 1 : 0), job,
          shift, false);
}

void InputReader::drop(unsigned slot) {
    Slot &s = slots_[slot];
    if (s.holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        s.ready = false;
        s.free = true;
        ++free_slots_;
        free_list_.push_back(slot);
    }
    if (wake_ != nullptr) wake_->poke();
    loop_wake_.notify_all();
}

const RecordBlock *InputReader::next(JobSource *meanwhile) {
    if (!ahead_) {
        if (next_inline_ >= blocks_ || next_inline_ > short_block_) return nullptr;
        Slot &slot = slots_[0];
        slot.fault.clear();
        const size_t want = records_of(next_inline_);
        const size_t got = fill(slot, next_inline_, want);
        if (got < want) short_block_ = next_inline_;
        ++next_inline_;
        const bool shifted = shift_block(slot.bytes.get(), got);
        slot.block = RecordBlock{slot.bytes.get(), got, want, nullptr, this, 0};
        slot.block.unshiftable = !shifted;
        if (!slot.fault.empty()) slot.block.fault = &slot.fault;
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
    auto ready = [&] {
        for (Slot &s : slots_) {
            if (s.ready && s.input == input_ && s.number == taken_) {
                found = &s;
                return true;
            }
        }
        return false;
    };
    while (!ready()) {
        // The block nobody reads yet is read here; otherwise the writers'
        // work is carried out while a helper reads it.
        const bool unclaimed = reading_ && claimed_ == taken_ && free_slots_ > 0;
        hold.unlock();
        const bool served =
            unclaimed ? serve_one() : meanwhile != nullptr && meanwhile->serve_one();
        hold.lock();
        if (!served && !ready()) loop_wake_.wait(hold);
    }
    ++taken_;
    held_ = static_cast<int>(found - slots_.data());
    return &found->block;
}

void InputReader::finish() {
    if (ahead_ && held_ >= 0) {
        const unsigned slot = static_cast<unsigned>(held_);
        held_ = -1;
        drop(slot);
    }
    std::unique_lock<std::mutex> hold(lock_);
    reading_ = false;
    // Blocks of this input read ahead and never taken are held by nobody
    // else; the rest come back when the writers drop them.
    bool freed = false;
    loop_wake_.wait(hold, [&] {
        for (Slot &s : slots_) {
            if (!s.free && s.ready && s.input == input_ && s.number >= taken_) {
                s.holds.store(0, std::memory_order_relaxed);
                s.ready = false;
                s.free = true;
                ++free_slots_;
                free_list_.push_back(static_cast<unsigned>(&s - slots_.data()));
                freed = true;
            }
        }
        return busy_ == 0;
    });
    blocks_ = 0;
    claimed_ = 0;
    taken_ = 0;
    next_inline_ = 0;
    ahead_ = false;
    fd_ = -1;
    source_ = Source::file;
    chunked_ = ChunkedInput{};
    sequential_ = nullptr;
    hold.unlock();
    if (freed && wake_ != nullptr) wake_->poke_all();
}

void InputReader::stop() {
    finish();
    std::unique_lock<std::mutex> hold(lock_);
    loop_wake_.wait(hold, [&] { return free_slots_ == slots_.size(); });
}

bool InputReader::serve_one() {
    std::unique_lock<std::mutex> hold(lock_);
    if (!reading_ || free_slots_ == 0) return false;
    const uint64_t block = claimed_++;
    if (claimed_ >= blocks_) reading_ = false;
    Slot *slot = &slots_[free_list_.back()];
    free_list_.pop_back();
    slot->free = false;
    slot->ready = false;
    slot->input = input_;
    slot->number = block;
    --free_slots_;
    const size_t want = records_of(block);
    ++busy_;
    hold.unlock();
    // The slot is this helper's, and the input fixed, until the block is
    // marked ready.
    slot->fault.clear();
    const size_t got = fill(*slot, block, want);
    const bool shifted = shift_block(slot->bytes.get(), got);
    // A gathered block keeps statistics for each tile of the span: beyond
    // a bound the loop locates the block's records itself.
    const bool gathered = uint64_t{job_.span.rows} * job_.span.cols <= kMostSpanTilesAtOnce;
    if (gathered) gather_records(job_, slot->bytes.get(), got, slot->gathered);
    hold.lock();
    --busy_;
    slot->block = RecordBlock{slot->bytes.get(),
                              got,
                              want,
                              gathered ? &slot->gathered : nullptr,
                              this,
                              static_cast<unsigned>(slot - slots_.data())};
    slot->block.unshiftable = !shifted;
    if (!slot->fault.empty()) slot->block.fault = &slot->fault;
    slot->holds.store(1, std::memory_order_relaxed);  // the loop's, from next()
    slot->ready = true;
    if (got < want && block < short_block_) {
        // The input ends here: no later block is claimed.
        short_block_ = block;
        reading_ = false;
    }
    loop_wake_.notify_all();
    return true;
}
