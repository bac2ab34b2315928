// The statistics of the tiles a run reaches.
#ifndef KAVELIN_TILE_STATISTICS_H
#define KAVELIN_TILE_STATISTICS_H

#include <cstdint>
#include <map>

#include "run/run_status.h"

// Per-tile statistics of the records written to the tile file.
struct TileStruct {
    uint32_t nPts;
    double Xmin;
    double Ymin;
    double Zmin;
    double Xmax;
    double Ymax;
    double Zmax;
    uint32_t Ret[5];
    uint32_t tmpNPts;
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
RunStatus enter_tile_count(uint32_t key, uint32_t nPts);
// The statistics of tile (row, col); null for a tile not reached.
const TileStruct *find_tile(uint16_t row, uint16_t col);

#endif  // KAVELIN_TILE_STATISTICS_H
