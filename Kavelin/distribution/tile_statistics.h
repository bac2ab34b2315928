// The statistics of the tiles a run reaches.
#ifndef KAVELIN_TILE_STATISTICS_H
#define KAVELIN_TILE_STATISTICS_H

#include <cstdint>
#include <map>

#include "base/run_status.h"

// A count of a tile's records: 64 bits, as a LAS 1.4 tile counts them (a
// tile of LAS 1.0 to 1.3 stops at 4294967295, LasLayout::tile_limit).
using TileCount = uint64_t;

// Per-tile statistics of the records written to the tile file.
struct TileStruct {
    TileCount nPts;
    double Xmin;
    double Ymin;
    double Zmin;
    double Xmax;
    double Ymax;
    double Zmax;
    TileCount Ret[15];  // Ret[k - 1]: records of return number k, 1 to 15
    TileCount tmpNPts;
    uint32_t creator;  // list position (from 1) of the input that created the tile's file
};

// The statistics of the tiles that hold records, keyed by tile_key, so that
// the map's order is the grid's row-major order (rows from the south, columns
// from the west). A tile enters when a run first reaches it; a grid of any
// size costs only the tiles its records reach.
using TileInfoMap = std::map<uint32_t, TileStruct>;
extern TileInfoMap _tileInfo;

// Starts the statistics of the grid's tiles: none is reached yet. (Only the
// tiles reached take room, so the grid's size is not needed.)
void initializeTileStructure();
// The statistics of tile (row, col) in *stats, entered with their initial
// values when the tile is first reached; fails when there is no memory left.
RunStatus reach_tile(uint16_t row, uint16_t col, TileStruct **stats);
// Enters a tile's record count when its file was written elsewhere (the merge
// of a split run), for the tile index; its other statistics stay initial.
RunStatus enter_tile_count(uint32_t key, TileCount nPts);
// The statistics of tile (row, col); null for a tile not reached.
const TileStruct *find_tile(uint16_t row, uint16_t col);

#endif  // KAVELIN_TILE_STATISTICS_H
