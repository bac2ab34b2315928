// Per-tile statistics of the records written to each tile file, kept only
// for the tiles that a run reaches.
#include "distribution/tile_statistics.h"

#include <limits>
#include <new>

#include "base/run_status.h"
#include "plan/tile_grid.h"

TileInfoMap _tileInfo;

namespace {

// The extremes start beyond every coordinate, so that a tile's first record
// sets all six whatever its values (a start of 1e13 would stay in place under
// records that all lie beyond it).
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr TileStruct kInitial{0, kInf, kInf, kInf, -kInf, -kInf, -kInf, {}, 0, 0};

}  // namespace

void initializeTileStructure() {
    // Every tile of the grid starts unreached, with the initial values that
    // reach_tile gives it when a record first comes its way.
    _tileInfo.clear();
}

RunStatus reach_tile(uint16_t row, uint16_t col, TileStruct **stats) {
    try {
        *stats = &_tileInfo.try_emplace(tile_key(row, col), kInitial).first->second;
        return {};
    } catch (const std::bad_alloc &) {
        return RunStatus::failure(
            "\nFailed to allocate memory for element at tile structure row %u, column %u\n",
            static_cast<unsigned>(row), static_cast<unsigned>(col));
    }
}

RunStatus enter_tile_count(uint32_t key, TileCount nPts) {
    TileStruct *stats = nullptr;
    RunStatus s = reach_tile(key_row(key), key_col(key), &stats);
    if (!s.failed()) stats->nPts = nPts;
    return s;
}

const TileStruct *find_tile(uint16_t row, uint16_t col) {
    const auto found = _tileInfo.find(tile_key(row, col));
    return found == _tileInfo.end() ? nullptr : &found->second;
}
