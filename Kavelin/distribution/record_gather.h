// Gathering a block of located point records into one run per tile of the
// input's span, for the distribution on several threads: the records of each
// tile (its own and the buffer copies it receives) in input order, as their
// indices in the block, with the run's statistics beside it (TileStats, as
// append_record keeps a tile's). The records stay where they are in the
// block: whoever places a run copies them by these indices.
//
// Gathering is pure: it reads the records and the job and writes only the
// GatheredBlock it is handed, so a worker thread may gather a block it owns
// while the record loop distributes earlier ones.
#ifndef KAVELIN_RECORD_GATHER_H
#define KAVELIN_RECORD_GATHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "distribution/record_location.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"

// The tiles of the span that receive a record, as span slots (row-major
// indices, below kMostSpanTilesAtOnce) packed into 16-bit fields: the
// record's own tile in the lowest, then its buffer copies in the order of the
// eight tests; kNoTarget beyond the last.
using PackedTargets = uint64_t;
constexpr unsigned kTargetBits = 16;
constexpr uint32_t kNoTarget = 0xFFFF;
static_assert(kMostSpanTilesAtOnce < kNoTarget);

struct GatheredBlock {
    // Records gathered: the block's leading records up to, not including,
    // the first one that needs the record loop's own handling (its tile or
    // a copy's tile is not in the span, or it does not lie plainly inside
    // it). The loop distributes the rest of the block record by record.
    size_t records = 0;
    std::vector<uint32_t> first;   // per span slot and one more: its run's first gathered record
    std::vector<TileStats> stats;  // per span slot: its run's statistics
    std::vector<uint16_t> source;  // per gathered record, run after run: its index in the block
    std::vector<PackedTargets> targets;  // per record of the block gathered: its span slots

    // Records in the run of span slot `s`.
    uint32_t count(size_t s) const {
        return first[s + 1] - first[s];
    }
    // The block indices of the run of span slot `s`, from its record `k` on.
    const uint16_t *run(size_t s, uint32_t k = 0) const {
        return source.data() + first[s] + k;
    }
    // The place in the single-threaded order of writes of gathered record
    // `g` of span slot `s`: its record's index in the block times four,
    // plus the position of the slot among the record's tiles.
    uint32_t order(size_t s, uint32_t g) const;
};

// Block records are counted in 16 bits.
constexpr size_t kMaxGatheredBlockRecords = 65535;

// Locates `count` records (at most kMaxGatheredBlockRecords) with the tests
// that locate_records makes (record_tests.h) and the buffer tests, and gathers
// their leading run of records into the span's tiles (see
// GatheredBlock::records). job.grid must be set.
void gather_records(const LocateJob &job, const unsigned char *records, size_t count,
                    GatheredBlock &g);

#endif  // KAVELIN_RECORD_GATHER_H
