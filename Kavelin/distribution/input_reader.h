// Reading an input's point records for the distribution, in blocks of whole
// records, in input order.
//
// Threads and ownership. With helper threads (work_pool.h), they keep the
// next blocks of the input in flight: a helper claims the next block to read
// and a free slot for it, reads the block into the slot by positioned reads,
// gathers its records into runs per span tile (gather_records) and marks the
// slot ready. Helpers work on different blocks at once; the record loop
// takes the blocks in input order with next(), and reads a block itself, or
// serves the writers, rather than wait for one. A slot is held by the loop
// from next() until its following call to next() (or stop()), and by every
// hold taken on it through its block (RecordBlock::hold_slot, for the copies
// of its runs handed to the tile writers) until that hold is released; when
// nothing holds it any more it goes back to the helpers. A helper touches
// only the input's file descriptor and the slot it has claimed; nobody
// writes to a slot that is ready. Without helper threads, and for an input
// of at most one block, next() reads the block on the caller's thread and
// leaves the locating to it.
//
// A LAZ input is read the same way, a chunk a block: a helper reads the
// chunk's bytes where the chunk table puts them and decodes them into the
// slot (start_chunks). A LAZ file without chunks (compressor 1), or with
// chunks too large for a gathered block, is decoded in order on the
// caller's thread instead, in blocks of the size of a LAS input's
// (start_sequential). A chunk that cannot be read or decoded ends the input
// there, its block carrying the codec's message.
#ifndef KAVELIN_INPUT_READER_H
#define KAVELIN_INPUT_READER_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "distribution/job_source.h"
#include "distribution/record_block.h"
#include "distribution/record_gather.h"
#include "distribution/record_location.h"
#include "distribution/wakeup.h"
#include "las/las.h"

constexpr size_t kReadBlockBytes = 1u << 19;  // block size, rounded down to whole records

// The chunks of a LAZ input, which the helpers decode: its bytes, its LASzip
// record and its chunks (each of at most kMaxGatheredBlockRecords records),
// kept by the caller until the input is finished.
struct ChunkedInput {
    const laz::ByteSource *source = nullptr;
    const laz::LaszipRecord *record = nullptr;
    const std::vector<laz::ChunkEntry> *chunks = nullptr;
};

class InputReader : public JobSource, public BlockSlots {
  public:
    // Blocks read by helper threads, which are told of new work through
    // `wake` and call serve_one(), with kSlotsPerReader slots for each of
    // `readers` (none: the caller reads).
    InputReader(unsigned readers, size_t record_length, Wakeup *wake);
    ~InputReader();
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    // Starts reading `declared` records from `fd` at byte `offset`, located
    // with `job`, each block moved by `shift` first when it has one
    // (record_shift.h). The previous input must have been finished (or
    // stopped); the writers may still hold its blocks.
    void start(int fd, off_t offset, uint64_t declared, const LocateJob &job,
               const StepShift &shift = {});
    // Starts reading the `declared` records of a LAZ input's chunks, a chunk
    // a block, located with `job`, each moved by `shift`.
    void start_chunks(const ChunkedInput &input, uint64_t declared, const LocateJob &job,
                      const StepShift &shift = {});
    // Starts reading the `declared` records of a LAZ input through `reader`,
    // in order on the caller's thread, located with `job`, each moved by `shift`.
    void start_sequential(laz::PointReader *reader, uint64_t declared, const LocateJob &job,
                          const StepShift &shift = {});
    // The next block, or null once the declared records have all been
    // taken. A block with fewer records than wanted is the input's last.
    // While the block is not ready the caller reads it itself, if no helper
    // has claimed it yet, or carries out work of `meanwhile` (the writers'),
    // and waits only when there is none.
    const RecordBlock *next(JobSource *meanwhile = nullptr);
    // Ends the current input once the loop has taken its blocks (or gives
    // up the rest): nothing reads its descriptor afterwards, and the next
    // input may start while the writers still hold its blocks.
    void finish();
    // Finishes the current input, and waits until every hold on every
    // block has been dropped.
    void stop();

    // One more hold on the slot of a block the loop has from next(); any
    // thread may drop it, once, when it has done with the block's bytes.
    void hold(unsigned slot) override {
        slots_[slot].holds.fetch_add(1, std::memory_order_relaxed);
    }
    void drop(unsigned slot) override;

    // On a helper thread: reads and gathers the next block of the input
    // when it is to be read and a slot is free; false otherwise.
    bool serve_one() override;

    static constexpr size_t kSlotsPerReader = 4;

  private:
    struct Slot {
        std::unique_ptr<unsigned char[]> bytes;
        size_t capacity = 0;          // records `bytes` holds
        std::vector<uint8_t> packed;  // a LAZ chunk's bytes, to decode
        std::string fault;            // why its block ends short, for a LAZ input
        GatheredBlock gathered;
        RecordBlock block;
        uint64_t input = 0;              // the input it holds a block of, when not free
        uint64_t number = 0;             // the block it holds, when not free
        bool free = true;                // under lock_
        bool ready = false;              // read and gathered (under lock_)
        std::atomic<uint32_t> holds{0};  // the loop's and the writers' holds, once ready
    };
    enum class Source : uint8_t { file, chunks, sequential };
    size_t read_block(unsigned char *into, off_t offset, size_t want) const;
    bool shift_block(unsigned char *records, size_t count) const;
    size_t fill(Slot &slot, uint64_t block, size_t want);
    size_t records_of(uint64_t block) const;
    void begin(uint64_t declared, uint64_t blocks, const LocateJob &job, const StepShift &shift,
               bool ahead);

    const size_t record_length_;
    const size_t block_records_;
    Wakeup *const wake_;  // null: no helpers
    std::vector<Slot> slots_;
    bool ahead_ = false;  // the current input is read by the helpers

    // The current input. Fixed while helpers read it; the counts below are
    // under `lock_`.
    Source source_ = Source::file;
    int fd_ = -1;
    off_t offset_ = 0;  // of the first record
    ChunkedInput chunked_{};
    laz::PointReader *sequential_ = nullptr;
    uint64_t declared_ = 0;
    uint64_t blocks_ = 0;  // blocks of the input
    LocateJob job_{};
    // The shift of its records into the survey's frame; none for most inputs.
    StepShift shift_{};

    uint64_t input_ = 0;                 // counts the inputs started
    bool reading_ = false;               // blocks are left to claim
    uint64_t claimed_ = 0;               // blocks claimed by helpers
    uint64_t taken_ = 0;                 // blocks the record loop has taken
    int held_ = -1;                      // the slot of the block the loop holds, or -1
    uint64_t short_block_ = UINT64_MAX;  // the first block found short: the input's last
    unsigned busy_ = 0;                  // helpers reading outside the lock
    size_t free_slots_ = 0;
    // The free slots, the one freed last on top: its memory is the likeliest
    // to be in a cache still.
    std::vector<unsigned> free_list_;
    // For an input read by the caller: the next block.
    uint64_t next_inline_ = 0;
    std::mutex lock_;
    std::condition_variable loop_wake_;
};

#endif  // KAVELIN_INPUT_READER_H
