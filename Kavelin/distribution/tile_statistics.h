// The statistics of the tiles a run reaches.
#ifndef KAVELIN_TILE_STATISTICS_H
#define KAVELIN_TILE_STATISTICS_H

#include <cstdint>
#include <limits>
#include <map>

#include "base/base.h"
#include "distribution/record_location.h"
#include "las/las.h"

// A count of a tile's records: 64 bits, as a LAS 1.4 tile counts them (a
// tile of LAS 1.0 to 1.3 stops at 4294967295, LasLayout::tile_limit).
using TileCount = uint64_t;

// The statistics of a run of a tile's records: how many, their extent in X,
// Y and Z, and how many there are of each return number. It starts empty,
// with extremes beyond every coordinate (so that the first record sets all
// six whatever its values); a record is added, or a run that follows merged
// in, with the strict comparisons that keep the first extreme met. Merging
// the runs of a stretch of records in input order therefore gives the very
// values of one pass over the stretch, however it was cut: the record loop
// keeps an open tile's statistics in it, the helpers a gathered run's, the
// overview its own, and a split run's join combines its parts' tiles in it.
struct TileStats {
    XYPair low;   // Xmin, Ymin
    XYPair high;  // Xmax, Ymax
    double Zmin;
    double Zmax;
    TileCount records;
    // By return number, the bits of byte 14 that LasLayout::return_mask
    // keeps: returns[0] counts the records without one. (Statistics read from
    // a header have no count of those, and of returns 6 and 7 before LAS 1.4.)
    TileCount returns[kReturnSlots];

    static TileStats start() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return TileStats{{inf, inf}, {-inf, -inf}, inf, -inf, 0, {}};
    }
    // One record at `xy`, `z` of return number `ret` (below kReturnSlots).
    [[gnu::always_inline]] void add(const XYPair &xy, double z, unsigned ret) {
        high = xy > high ? xy : high;
        low = xy < low ? xy : low;
        Zmax = z > Zmax ? z : Zmax;
        Zmin = z < Zmin ? z : Zmin;
        records += 1;
        returns[ret] += 1;
    }
    // The records of `later`, which follow these in input order.
    [[gnu::always_inline]] void merge(const TileStats &later) {
        high = later.high > high ? later.high : high;
        low = later.low < low ? later.low : low;
        Zmax = later.Zmax > Zmax ? later.Zmax : Zmax;
        Zmin = later.Zmin < Zmin ? later.Zmin : Zmin;
        records += later.records;
        for (unsigned k = 0; k < kReturnSlots; ++k) returns[k] += later.returns[k];
    }
};

// A tile the run has reached: the statistics of the records written to its
// file, and the input that created the file.
struct TileEntry {
    TileStats stats = TileStats::start();
    uint32_t creator = 0;  // list position (from 1) of the input that created the tile's file
    // A LAZ tile's chunks written so far and its records in wait; its writer
    // holds it while the tile is open, the final header rule at the end.
    LazSequence laz;
};

// The entry of a tile that no record has reached yet.
TileEntry unreached_tile();

// The statistics of the tiles that hold records, keyed by tile_key, so that
// the map's order is the grid's row-major order (rows from the south, columns
// from the west). A tile enters when a run first reaches it; a grid of any
// size costs only the tiles its records reach. The distribution fills the
// map of its result (distribute_points), and the later phases take it: the
// tiles' final headers, the tile index and the virtual point cloud; a split
// run's commit fills it with the merged counts.
using TileInfoMap = std::map<uint32_t, TileEntry>;

// The entry of tile (row, col) in *entry, entered in `tiles` unreached when
// the tile is first reached; fails when there is no memory left.
RunStatus reach_tile(TileInfoMap &tiles, uint16_t row, uint16_t col, TileEntry **entry);
// Enters in `tiles` a tile's record count when its file was written elsewhere
// (the merge of a split run), for the tile index; its other statistics stay
// initial.
RunStatus enter_tile_count(TileInfoMap &tiles, uint32_t key, TileCount records);
// The entry of tile (row, col) in `tiles`; null for a tile not reached.
const TileEntry *find_tile(const TileInfoMap &tiles, uint16_t row, uint16_t col);

#endif  // KAVELIN_TILE_STATISTICS_H
