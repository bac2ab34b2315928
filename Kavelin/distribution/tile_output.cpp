// Accounting an open tile's records in the run's statistics of the tiles.
#include "distribution/tile_output.h"

void update_tileInfo(TileOutput &t) {
    t.entry->stats.merge(t.stats);
    *t.input_records += t.stats.records;
    t.room -= t.stats.records;
    t.stats = TileStats::start();
}
