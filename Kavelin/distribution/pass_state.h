// The state of one input's pass through the distribution, and the ways a
// pass fails: everything that lives while one input is distributed
// (InputPass), and the failures that stop it where the single-threaded
// record loop meets them, thrown as a PassFailure on the loop's thread and
// given by distribute_points as its result's status.
#ifndef KAVELIN_PASS_STATE_H
#define KAVELIN_PASS_STATE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/base.h"
#include "distribution/input_reader.h"
#include "distribution/overview.h"
#include "distribution/record_location.h"
#include "distribution/tile_statistics.h"
#include "distribution/tile_writers.h"
#include "las/las.h"
#include "plan/plan.h"

// Everything that lives while one input is distributed.
struct InputPass {
    const std::string *filename = nullptr;
    FILE *in = nullptr;
    const LAS12Header *ph = nullptr;
    uint64_t declared = 0;  // the records its header declares
    uint32_t position = 0;  // in the whole list, from 1
    const TileGrid *grid = nullptr;
    const TileNames *files = nullptr;  // the tile files written
    const TileNames *shown = nullptr;  // the names the report gives them
    size_t record_length = 0;
    TileCount tile_limit = 0;  // records a tile's header can count
    TileSpan span{};           // from the input's header
    LocateJob job{};
    std::vector<TileOutput> span_tiles;     // row-major over the span
    std::vector<TileOutput> outside_tiles;  // opened for records outside the span
    // A span wider than kMostSpanTilesAtOnce: its tiles open as records reach
    // them, by their slot in the span (span_tiles stays empty), at most
    // kMostOpenReachedTiles at once, the oldest closed first.
    bool reached_span = false;
    std::map<uint32_t, TileOutput> reached_tiles;
    std::deque<uint32_t> reached_order;  // the slots of reached_tiles, oldest first
    // tile_key of the tiles closed before the input's end (outside the span,
    // or of a wide span)
    std::set<uint32_t> closed_outside;
    // This input's records in every tile it reached (of its span, or
    // outside it), by tile_key.
    std::map<uint32_t, TileCount> input_records;
    TileWriters *writers = nullptr;
    InputReader *reader = nullptr;
    Overview *overview = nullptr;  // with -s and a coordinate reference system
    // What the input's new tiles start with, when not its own bytes up to its
    // point data (laz_input.h); empty: those bytes.
    const std::vector<unsigned char> *region = nullptr;
    const laz::LaszipRecord *compressed = nullptr;  // LAZ tiles of this record, or null
    TileInfoMap *tiles = nullptr;                   // the statistics of the run's tiles
    uint64_t *blocks_numbered = nullptr;  // the run's blocks numbered so far (next_order_base)
    bool failing = false;  // the pass is being stopped: its failure is on its way out
};

// Calls `f` with every open span tile of the pass, row-major: those opened
// at its start, or those of a wide span that records reached.
template <typename F>
void for_each_span_tile(InputPass &pass, F &&f) {
    for (TileOutput &t : pass.span_tiles) f(t);
    for (auto &[slot, t] : pass.reached_tiles) f(t);
}

// A failure of the distribution, on its way out of the record loop to
// distribute_points. Thrown on the loop's thread only.
struct PassFailure {
    RunStatus status;
};

inline std::string tile_name(const InputPass &pass, uint16_t row, uint16_t col) {
    return pass.files->name(row, col);
}

// Stops the reader, so that nothing reads the input any more, once the
// writers have copied what they were handed of its blocks; the writers are
// settled by the caller.
void stop_reading(InputPass &pass);

// Stops the distribution with a writer's failure, the first in the order of
// the single-threaded rule. Without writer threads the records already taken
// from the input are written to their tiles first, as a record-at-a-time
// copy would have left them; with writer threads nothing more is written.
[[noreturn]] void fail_write(InputPass &pass, const WriteFailure &f);

// Settles the writers; a failure among what they were handed stops the run.
void settle_writers(InputPass &pass);

// After a hand-over: a failure already found stops the run now. (Without
// writer threads that is the hand-over's own failure.)
inline void check_writers(InputPass &pass) {
    if (pass.writers->failed()) settle_writers(pass);
}

// Stops the run during an input's pass with the loop's own failure, unless a
// write handed over before it has failed: the single-threaded run would have
// met that first. The records already taken from the input are written to
// their tiles, as a record-at-a-time copy would have left them. (A pass
// already failing has stopped its reader and writers.)
[[noreturn]] void fail_pass(InputPass &pass, RunStatus failure);

// Stops the run: tile (row, col) cannot take another record.
[[noreturn]] void fail_full_tile(InputPass &pass, uint16_t row, uint16_t col);

inline  // Sets where appending must stop: where the buffer is full, or before the
        // record that would pass the tile's limit of records. `placed`: records
        // of a run placed in the tile that its statistics do not count yet.
    void
    set_stop(const InputPass &pass, TileOutput &t, TileCount placed = 0) {
    // Beyond a buffer's worth of records the limit is not near.
    const uint64_t records =
        std::min<TileCount>(t.room - t.stats.records - placed, kTileBufferBytes);
    const uint64_t left = records * pass.record_length;
    t.stop = left < kTileBufferBytes - t.used ? t.used + left : kTileBufferBytes;
}

// The writes of one block (and of one input's closing) are numbered from
// the block's own base, in the single-threaded order of writes; the blocks
// are numbered through the whole run.
constexpr unsigned kOrderBits = 22;

// The base of the numbers of the next block's writes.
inline uint64_t next_order_base(InputPass &pass) {
    return ++*pass.blocks_numbered << kOrderBits;
}

#endif  // KAVELIN_PASS_STATE_H
