// The writers of the distribution's tile files: they append the open tiles'
// pending records (tile_output.h) to the tile files and close them.
//
// Threads and ownership. The record loop (the thread that calls
// distribute_points) owns every TileOutput: its pending buffer, its statistics
// and its entry in the run's statistics of the tiles (TileInfoMap). It opens
// and creates the tile files itself, writes their header region, and then hands
// work over to the writers: a full buffer to append (hand_over_records), or the
// rest of the records and the closing of the file (hand_over_close). A buffer
// handed over belongs to the writer until it is written, then goes back to the
// pool of free buffers; the tile takes a fresh one. Each open tile's hand-overs
// wait in a lane of their own, which one helper thread at a time takes
// (whichever is free, see work_pool.h) and carries out in the order they were
// made, so every tile file receives its bytes in the order of the
// single-threaded rule, through the same stream calls, while different tiles
// are written side by side. A tile's stream belongs to the writers from the
// first hand-over until its close is done; after settle() has returned, nothing
// is in the writers' hands and the record loop owns every stream again.
//
// A tile's records may also come as copies of the runs of a block gathered
// elsewhere (fill): the records at given indices of a block, copied into the
// tile's pending buffer at the place the record loop has given them. The
// copies of one block, whatever their tiles, are one job, which any helper
// carries out as soon as it is pushed; a buffer is written only once every
// copy into it is made, so it is written exactly as if the loop had filled
// it, and the block's slot goes back to the reader when its copies are made.
// Hand-overs are queued per lane by the loop and passed on in batches
// (push), at the latest before the loop waits for the writers.
//
// A tile file the record loop has opened for a fresh start, and given its
// header, may be cut after the header by the tile's writer (hand_over_cut): the
// bytes of an earlier file of its name are freed by the writers, not by the
// record loop.
//
// Every write gets a number of one increasing sequence: the order in which the
// single-threaded rule makes its writes (the next one, or one the caller
// gives). When a write fails, the writers skip every later hand-over, and
// settle() reports the failure with the lowest number, which is the one the
// single-threaded run meets first.
//
// Without helper threads (a count of 0) every hand-over is carried out at once
// on the record loop's thread: the single-threaded rule itself. With them,
// the record loop carries out waiting work itself rather than wait for the
// writers (a settle, the writers' share of buffers).
//
// A LAZ tile's records (TileOutput::laz set) go to its file through its
// LazSequence (las/laz_sequence.h) instead of its stream: its writer encodes
// each chunk as it fills, in the tile's lane, so chunks of different tiles
// are encoded side by side.
#ifndef KAVELIN_TILE_WRITERS_H
#define KAVELIN_TILE_WRITERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "distribution/job_source.h"
#include "distribution/record_block.h"
#include "distribution/tile_output.h"
#include "distribution/wakeup.h"

// A write that failed: what failed, in which tile, at which place of the
// sequence of hand-overs.
enum class WriteFault : uint8_t {
    records,  // appending point records (the stream refused them)
    close,    // closing the file (the stream's last bytes were refused)
    create,   // cutting a tile file opened for a fresh start
};
struct WriteFailure {
    uint64_t number = 0;
    WriteFault fault = WriteFault::records;
    uint16_t row = 0;
    uint16_t col = 0;
};

class TileWriters : public JobSource {
  public:
    // Hand-overs carried out by `helpers` helper threads, which are told of
    // new work through `wake` and call serve_one(); with 0, hand-overs are
    // carried out at once by the caller. The writers' hands hold at most
    // kInHandPerWriter buffers for each of `share` (at least one).
    TileWriters(unsigned helpers, unsigned share, Wakeup *wake);
    ~TileWriters();
    TileWriters(const TileWriters &) = delete;
    TileWriters &operator=(const TileWriters &) = delete;

    unsigned threads() const {
        return helpers_;
    }
    // LAZ tiles' chunks are encoded with `record` (null: no tile is a LAZ tile).
    void compress_with(const laz::LaszipRecord *record) {
        laz_record_ = record;
    }
    // On a helper thread: carries out the hand-overs of one lane that waits,
    // if there is one; false when none waits.
    bool serve_one() override;

    // Gives a newly opened tile an empty buffer and its writer.
    void open(TileOutput &t);
    // Hands the tile's pending records over to be appended to its file; the
    // tile continues with an empty buffer. The write has the next number,
    // or `number` when it is given (larger than every number before it in
    // this tile's writes).
    // With `now`, it goes to the writer at once; otherwise with the next push.
    void hand_over_records(TileOutput &t, uint64_t number = kNext, bool now = true);
    // Has the `count` records of `block` at the block indices `indices`
    // (records of `length` bytes) copied into the tile's pending buffer at
    // `at`, in that order; the caller counts them as pending. The copy is
    // made with the block's other copies once pushed, before the buffer is
    // written; the block's slot is held until then. With no writer threads
    // the copy is made here and now.
    void fill(TileOutput &t, size_t at, const RecordBlock &block, const uint16_t *indices,
              uint32_t count, size_t length);
    // The number the next hand-over gets by default.
    uint64_t next_number() const {
        return next_number_;
    }
    // The numbers given by default from here on are at least `number`.
    void number_from(uint64_t number) {
        if (number > next_number_) next_number_ = number;
    }
    // Hands over the fresh start of a tile file the loop has opened without
    // emptying it and has given the header region: the file is cut where its
    // stream has written up to, so that nothing of an earlier file of its
    // name stays beyond. The tile's first hand-over; goes with the next push.
    void hand_over_cut(TileOutput &t);
    // Passes the hand-overs queued so far on to the writers.
    void push();
    // Hands the tile's pending records and the closing of its file over; the
    // tile is left without buffer and stream. With `at_once` the caller
    // carries the close out itself, now: nothing of the tile may be in the
    // writers' hands.
    void hand_over_close(TileOutput &t, bool at_once = false);

    // True once a hand-over has failed. Cheap; the failure itself comes
    // from settle().
    bool failed() const {
        return first_failed_.load(std::memory_order_acquire) != kNone;
    }
    // Waits until everything handed over has been written or skipped; then
    // the first failure in the sequence, if any.
    std::optional<WriteFailure> settle();
    // Settles, then serves no longer through the helpers: hand-overs after
    // it are carried out at once by the caller.
    void stop();

    static constexpr uint64_t kNext = UINT64_MAX;

  private:
    static constexpr uint64_t kNone = UINT64_MAX;
    static constexpr unsigned kNoBuffer = UINT32_MAX;
    enum class Kind : uint8_t { records, close, create };
    struct Job {
        uint64_t number;
        FILE *fp;
        unsigned char *data;  // the bytes of the pool buffer it writes, or null
        unsigned buffer;      // that buffer, or kNoBuffer
        size_t bytes;
        Kind kind;
        uint16_t row;
        uint16_t col;
        LazSequence *laz = nullptr;  // a LAZ tile's, its records go through
    };
    // The hand-overs of one open tile, in order: carried out by one writer
    // at a time, whichever is free, up to the first one whose buffer still
    // waits for copies.
    struct Lane {
        std::vector<Job> queue;    // pushed and not yet taken (under state_)
        std::vector<Job> batch;    // the record loop's, not yet pushed
        std::vector<Job> in_hand;  // taken by the writer that carries them out
        bool taken = false;        // a writer carries out its jobs (under state_)
        bool listed = false;       // in ready_ (under state_)
        bool closing = false;      // its close is pushed: free once carried out (under state_)
    };
    // A buffer of the pool, and the copies into it not yet made.
    struct Buffer {
        unsigned char *bytes = nullptr;  // kTileBufferBytes of one of the chunks
        uint32_t fills = 0;              // copies into it pushed and not yet made (under state_)
        int waiting = -1;  // the lane whose first job writes it, held up by them (under state_)
    };
    // One copy of a block's records into a buffer.
    struct Fill {
        unsigned char *to;
        const uint16_t *indices;
        uint32_t count;
        unsigned buffer;
    };
    // The copies of one block's records, made as one job.
    struct BlockFill {
        const unsigned char *records = nullptr;
        size_t length = 0;
        std::vector<Fill> fills;
        SlotHold hold{};  // on the block, released when its copies are made
    };

    void hand_over(const TileOutput &t, Job job, bool at_once, bool now = true);
    void queue(unsigned lane, const Job &job);
    void carry_out(const Job &job);  // on the writer's thread, or the caller's
    bool write_records(const Job &job, const unsigned char *data);
    void record_failure(const Job &job, WriteFault fault);
    void done(const Job &job);
    // A free buffer of the pool for tile `t`, which takes it as its pending
    // buffer.
    void take_buffer(TileOutput &t);
    bool serve_lane(std::unique_lock<std::mutex> &hold);
    bool serve_fill(std::unique_lock<std::mutex> &hold);
    // Under state_: whether lane `k`'s first queued job may be carried out
    // (it writes no buffer that waits for copies); if not, the buffer holds
    // the lane up.
    bool runnable(Lane &l, unsigned k);
    // Under state_: lists lane `k` as ready when it can be served.
    bool list_if_runnable(unsigned k);
    // On the record loop, holding `hold` on state_: carries out the work
    // that waits, then waits, until `done` (under state_).
    template <typename Done>
    void wait_serving(std::unique_lock<std::mutex> &hold, Done &&done);

    unsigned helpers_;  // record loop only
    const laz::LaszipRecord *laz_record_ = nullptr;
    size_t buffer_limit_;  // buffers in the writers' hands at most
    Wakeup *wake_;
    std::vector<std::unique_ptr<Lane>> lanes_;  // grown by the record loop under state_
    std::vector<unsigned> batched_lanes_;       // lanes with a batch (record loop only)
    uint64_t next_number_ = 0;                  // record loop only
    BlockFill filling_;                         // the block being placed (record loop only)
    std::vector<BlockFill> filled_;             // its copies and those before, not yet pushed

    // Shared between the record loop and the writers, under `state_`.
    std::mutex state_;
    std::condition_variable finished_;  // a job was done
    std::deque<unsigned> ready_;        // lanes with jobs that no writer has taken
    std::deque<BlockFill> fills_;       // block copies pushed and not yet taken
    std::vector<unsigned> free_lanes_;
    size_t in_hand_ = 0;          // jobs and block copies handed over and not yet done
    size_t buffers_in_hand_ = 0;  // of them, the writes of pool buffers
    size_t batched_ = 0;          // jobs in the batches (record loop only)
    std::vector<unsigned> free_buffers_;
    std::vector<std::unique_ptr<Buffer>> buffers_;  // every buffer of the pool
    // Their bytes, allocated kBuffersPerChunk buffers at a time, so that the
    // pool grows by a few large allocations rather than many.
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    WriteFailure failure_{};
    std::atomic<uint64_t> first_failed_{kNone};  // number of the first failure, or kNone
};

#endif  // KAVELIN_TILE_WRITERS_H
