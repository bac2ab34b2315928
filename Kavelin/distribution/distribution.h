// distribution/: the inputs' records into the tile files. The record loop
// over the inputs and their records, with its helper threads; the tiles'
// statistics, one value type TileStats, and the run's map of them,
// TileInfoMap (tile_statistics.h); the final headers of the tiles
// (tile_headers.h), with the extended VLRs of LAS 1.4 tiles
// (extended_vlrs.h); the overview of -s, taken during the distribution
// (overview.h).
//
// Entry points, in their order of use: distribution_threads, read once where
// a program starts; an Overview, with -s; distribute_points, with a
// DistributionJob, giving a DistributionResult; finalize_tile_headers from
// the result's tiles and last header; Overview::finish.
// Other modules include this header only.
#ifndef KAVELIN_DISTRIBUTION_H
#define KAVELIN_DISTRIBUTION_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "distribution/extended_vlrs.h"
#include "distribution/overview.h"
#include "distribution/tile_headers.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"
#include "plan/plan.h"

// A stretch of a longer list distributed on its own (a split run): the
// names its report gives the tiles, and the numbering of its inputs in the
// whole list.
struct ListStretch {
    TileNames shown;         // the names of the report and of the tile limit message
    uint32_t first = 1;      // list position of the stretch's first input, from 1
    uint32_t filecount = 0;  // inputs in the whole list
};
// The threads a distribution uses, itself included: KAVELIN_THREADS when it
// is a positive whole number (at most kMaxDistributionThreads), otherwise
// the processors the process may run on, at most `cap` (kDefaultThreadCap;
// a run that reads or writes LAZ files, whose decoding and encoding keep
// every processor busy, takes them all, up to kMaxDistributionThreads). Each
// program reads it once, as it starts, for DistributionJob::threads. With 1
// the distribution runs on the calling thread alone.
constexpr unsigned kMaxDistributionThreads = 64;
constexpr unsigned kDefaultThreadCap = 12;
unsigned distribution_threads(unsigned cap = kDefaultThreadCap);
// A tile a distribution reached: a tile of the span of one of its inputs, or
// one that its records reached outside every span. nPts is the records of its
// file; 0 when it was left without records and its file deleted.
struct ReachedTile {
    uint32_t key;
    TileCount nPts;
};

// What a distribution takes.
struct DistributionJob {
    const SurveyInputs *inputs = nullptr;  // the list; each input is opened by its name
    const SurveyResult *survey = nullptr;  // the survey of the list's inputs
    const TileGrid *grid = nullptr;
    double tile_size = 0.0;
    double buffer = 0.0;                   // 0: no buffer copies
    const TileNames *files = nullptr;      // the tile files written
    const ListStretch *stretch = nullptr;  // a stretch of a longer list (a split run), or none
    Overview *overview = nullptr;          // the overview of -s, or none
    const TileInfoMap *held = nullptr;     // the tiles' statistics before it, or none: no tile
    // The LASzip record of LAZ tiles, which the tile files are then (-z); null: LAS tiles.
    const laz::LaszipRecord *compressed = nullptr;
    unsigned threads = 1;  // its threads, itself included (distribution_threads)
};
// What a distribution gives.
struct DistributionResult {
    RunStatus status;                  // failed: the distribution stopped with it
    TileInfoMap tiles;                 // the statistics of the run's tiles
    std::vector<ReachedTile> reached;  // every tile reached, in tile_key order
    LAS14Header last{};  // the last input's header, as many bytes as the inputs' layout gives
};
// Distributes the inputs of the job's list, each opened by its name, in turn
// into the job's tile files, and accounts for their records in the result's
// statistics of the tiles (which start as the job's held ones). A tile left
// without records by an input has its file deleted and leaves the
// statistics again. With an overview, every block of every input is shown to
// it in input order, and what it takes is written out at the end of each
// input. A failure stops the distribution where the single-threaded record
// loop meets it, and is the result's status; so does a stop signal, after
// the block of records in hand.
DistributionResult distribute_points(const DistributionJob &job);

#endif  // KAVELIN_DISTRIBUTION_H
