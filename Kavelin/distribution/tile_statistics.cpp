// Per-tile statistics of the records written to each tile file, kept only
// for the tiles that a run reaches.
#include "distribution/tile_statistics.h"

#include <new>

#include "base/base.h"
#include "plan/plan.h"

TileEntry unreached_tile() {
    // The extremes start beyond every coordinate (a start of 1e13 would stay
    // in place under records that all lie beyond it).
    return TileEntry{TileStats::start(), 0, {}};
}

RunStatus reach_tile(TileInfoMap &tiles, uint16_t row, uint16_t col, TileEntry **entry) {
    try {
        *entry = &tiles.try_emplace(tile_key(row, col), unreached_tile()).first->second;
        return {};
    } catch (const std::bad_alloc &) {
        return RunStatus::failure(
            "\nFailed to allocate memory for element at tile structure row %u, column %u\n",
            static_cast<unsigned>(row), static_cast<unsigned>(col));
    }
}

RunStatus enter_tile_count(TileInfoMap &tiles, uint32_t key, TileCount records) {
    TileEntry *entry = nullptr;
    RunStatus s = reach_tile(tiles, key_row(key), key_col(key), &entry);
    if (!s.failed()) entry->stats.records = records;
    return s;
}

const TileEntry *find_tile(const TileInfoMap &tiles, uint16_t row, uint16_t col) {
    const auto found = tiles.find(tile_key(row, col));
    return found == tiles.end() ? nullptr : &found->second;
}
