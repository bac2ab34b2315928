// Reading an input's point records for the distribution, in blocks of whole
// records, in input order.
//
// Threads and ownership. With reader threads, they keep the next blocks of
// the input in flight: a reader claims the next block to read and a free slot
// of a small ring for it, reads the block into the slot by positioned reads,
// locates its records (locate_records) and marks the slot ready. Readers
// work on different blocks at once; the record loop takes the blocks in
// input order with next(). A block is the loop's from next() until its
// following call to next() (or stop()), when its slot goes back to the
// readers. A reader touches only the input's file descriptor and the slot
// it has claimed.
// Without reader threads, and for an input of at most one block, next()
// reads the block on the caller's thread and leaves the locating to it.
#ifndef KAVELIN_INPUT_READER_H
#define KAVELIN_INPUT_READER_H

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "record_location.h"

constexpr size_t kReadBlockBytes = 1u << 20;  // block size, rounded down to whole records

struct RecordBlock {
    const unsigned char *records = nullptr;
    const int32_t *codes = nullptr;  // the records located, or null: not yet located
    const XYPair *units = nullptr;   // their positions in tile units, with a buffer
    size_t count = 0;                // whole records read
    size_t wanted = 0;               // records asked for: more than `count` when the input ended
};

class InputReader {
  public:
    // Starts `threads` reader threads (fewer when the system refuses more).
    InputReader(unsigned threads, size_t record_length);
    ~InputReader();
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    // Starts reading `declared` records from `fd` at byte `offset`, located
    // with `job`. The previous input must have been stopped.
    void start(int fd, off_t offset, uint32_t declared, const LocateJob &job);
    // The next block, or null once the declared records have all been
    // taken. A block with fewer records than wanted is the input's last.
    const RecordBlock *next();
    // Stops reading the current input; its descriptor is free afterwards.
    void stop();

  private:
    struct Slot {
        std::unique_ptr<unsigned char[]> bytes;
        std::unique_ptr<int32_t[]> codes;
        std::unique_ptr<XYPair[]> units;
        RecordBlock block;
        bool ready = false;  // read and located, not yet taken back
    };
    size_t read_block(unsigned char *into, off_t offset, size_t want) const;
    size_t records_of(uint64_t block) const;
    void reader_main();

    const size_t record_length_;
    const size_t block_records_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    bool ahead_ = false;  // the current input is read by the reader threads

    // The current input. Fixed while readers read it; the counts below are
    // under `lock_`.
    int fd_ = -1;
    off_t offset_ = 0;  // of the first record
    uint32_t declared_ = 0;
    uint64_t blocks_ = 0;  // blocks of the input
    LocateJob job_{};
    bool reading_ = false;               // blocks are left to claim
    uint64_t claimed_ = 0;               // blocks claimed by readers
    uint64_t taken_ = 0;                 // blocks the record loop has taken
    uint64_t released_ = 0;              // blocks it has given back (all but the one it holds)
    uint64_t short_block_ = UINT64_MAX;  // the first block found short: the input's last
    unsigned busy_ = 0;                  // readers reading outside the lock
    bool quit_ = false;
    // For an input read by the caller: the next block.
    uint64_t next_inline_ = 0;
    std::mutex lock_;
    std::condition_variable reader_wake_;
    std::condition_variable loop_wake_;
};

#endif  // KAVELIN_INPUT_READER_H
