// The public header of distribution/: the distribution of the inputs'
// records into the tile files, the tiles' statistics and final headers, the
// extended VLRs of LAS 1.4 tiles, the overview. Other modules include this
// header only.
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
// The threads the distribution uses, itself included: KAVELIN_THREADS when it
// is a positive whole number (at most kMaxDistributionThreads), otherwise
// the processors the process may run on, at most kDefaultThreadCap. With 1
// the distribution runs on the calling thread alone.
constexpr unsigned kMaxDistributionThreads = 64;
constexpr unsigned kDefaultThreadCap = 12;
unsigned distribution_threads();
// A tile a distribution reached: a tile of the span of one of its inputs, or
// one that its records reached outside every span. nPts is the records of its
// file; 0 when it was left without records and its file deleted.
struct ReachedTile {
    uint32_t key;
    TileCount nPts;
};
// Distributes the inputs of the list, each opened by its name, in turn into
// the tile files of `tileNames`, and accounts for their records in *tiles,
// the statistics of the run's tiles (started by initializeTileStructure; it
// may hold tiles written before). A tile left without records by an input has
// its file deleted and leaves *tiles again. Gives every tile reached in
// *reached, in tile_key order, and the last input's header (as many bytes as
// the inputs' layout gives) in *ph12. With an overview, every block of every
// input is shown to it in input order, and what it takes is written out at
// the end of each input. A failure stops the distribution where the
// single-threaded record loop meets it, and is returned; so does a stop
// signal, after the block of records in hand.
RunStatus distribute_points(const SurveyInputs &inputs, const SurveyResult &survey,
                            const TileGrid *grid, double TileSize, double Tile_Buffer,
                            const TileNames &tileNames, LAS14Header *ph12, TileInfoMap *tiles,
                            std::vector<ReachedTile> *reached, const ListStretch *stretch = nullptr,
                            Overview *overview = nullptr);

#endif  // KAVELIN_DISTRIBUTION_H
