// Reading an input's point records for the distribution, in blocks of whole
// records, in input order.
//
// Threads and ownership. With a reader thread, the thread keeps the next
// blocks of the input in flight: it reads each block into a free slot of a
// small ring, locates its records (locate_records) and publishes it. The
// record loop takes the published blocks in order with next(); a block is
// the loop's from next() until its following call to next() (or stop()),
// when its slot goes back to the reader. The reader touches only the input's
// file descriptor (by positioned reads) and the slots it has not published.
// Without a reader thread, and for an input of at most one block, next()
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
    size_t count = 0;                // whole records read
    size_t wanted = 0;               // records asked for: more than `count` when the input ended
};

class InputReader {
  public:
    // With `thread`, starts the reader thread (none when the system refuses it).
    InputReader(bool thread, size_t record_length);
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
        RecordBlock block;
    };
    size_t read_block(Slot &slot, off_t offset, size_t want) const;
    void reader_main();

    const size_t record_length_;
    const size_t block_records_;
    std::vector<Slot> slots_;
    bool ahead_ = false;  // the current input is read by the thread

    // The current input; under `lock_` while the thread reads it.
    int fd_ = -1;
    off_t offset_ = 0;     // of the next block to read
    uint64_t left_ = 0;    // records not yet read
    LocateJob job_{};
    bool reading_ = false;  // the thread has blocks left to read
    bool busy_ = false;     // the thread is reading a block outside the lock
    bool quit_ = false;
    size_t published_ = 0;  // blocks published for the current input
    size_t taken_ = 0;      // blocks the record loop has taken
    size_t released_ = 0;   // blocks it has given back (all but the one it holds)
    std::mutex lock_;
    std::condition_variable reader_wake_;
    std::condition_variable loop_wake_;
    std::thread thread_;
    bool has_thread_ = false;
};

#endif  // KAVELIN_INPUT_READER_H
