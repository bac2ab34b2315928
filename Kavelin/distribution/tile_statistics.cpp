// Per-tile statistics of the records written to each tile file, kept only
// for the tiles that a run reaches.
#include "distribution/tile_statistics.h"

#include <new>

#include "base/base.h"
#include "plan/plan.h"

TileStruct unreached_tile() {
    // The extremes start beyond every coordinate, as those of TileStats do (a
    // start of 1e13 would stay in place under records that all lie beyond it).
    const TileStats none = TileStats::start();
    return TileStruct{0,         none.low[0], none.low[1], none.Zmin, none.high[0], none.high[1],
                      none.Zmax, {},          0,           0};
}

void enter_tile_stats(TileStruct &tile, const TileStats &stats) {
    TileStats held = TileStats::start();
    held.low = XYPair{tile.Xmin, tile.Ymin};
    held.high = XYPair{tile.Xmax, tile.Ymax};
    held.Zmin = tile.Zmin;
    held.Zmax = tile.Zmax;
    held.merge(stats);
    tile.nPts += stats.records;
    tile.Xmin = held.low[0];
    tile.Ymin = held.low[1];
    tile.Zmin = held.Zmin;
    tile.Xmax = held.high[0];
    tile.Ymax = held.high[1];
    tile.Zmax = held.Zmax;
    for (unsigned k = 1; k < kReturnSlots; ++k) tile.Ret[k - 1] += stats.returns[k];
}

void initializeTileStructure(TileInfoMap &tiles) {
    // Every tile of the grid starts unreached, with the initial values that
    // reach_tile gives it when a record first comes its way.
    tiles.clear();
}

RunStatus reach_tile(TileInfoMap &tiles, uint16_t row, uint16_t col, TileStruct **stats) {
    try {
        *stats = &tiles.try_emplace(tile_key(row, col), unreached_tile()).first->second;
        return {};
    } catch (const std::bad_alloc &) {
        return RunStatus::failure(
            "\nFailed to allocate memory for element at tile structure row %u, column %u\n",
            static_cast<unsigned>(row), static_cast<unsigned>(col));
    }
}

RunStatus enter_tile_count(TileInfoMap &tiles, uint32_t key, TileCount nPts) {
    TileStruct *stats = nullptr;
    RunStatus s = reach_tile(tiles, key_row(key), key_col(key), &stats);
    if (!s.failed()) stats->nPts = nPts;
    return s;
}

const TileStruct *find_tile(const TileInfoMap &tiles, uint16_t row, uint16_t col) {
    const auto found = tiles.find(tile_key(row, col));
    return found == tiles.end() ? nullptr : &found->second;
}
