// An open tile of the distribution: its pending records, not yet handed to
// its writer (tile_writers.h), and the statistics of the records the input
// in hand added to it, kept record by record while it is open. The record
// loop alone owns it.
#ifndef KAVELIN_TILE_OUTPUT_H
#define KAVELIN_TILE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "distribution/record_location.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"

constexpr size_t kTileBufferBytes = 128u << 10;  // pending bytes per open tile

// One open tile file, the records not yet handed to its writer, and the
// statistics of the records this input added since they were last settled
// into the tile's entry of the run's statistics.
struct TileOutput {
    unsigned char *pending = nullptr;  // a buffer of the pool, kTileBufferBytes long
    unsigned buffer = 0;               // its number in the pool
    size_t used = 0;                   // bytes pending
    size_t stop = 0;     // pending bytes beyond which a record needs a flush, or passes the limit
    TileCount room = 0;  // records the tile could take when the statistics were last settled
    TileStats stats = TileStats::start();  // of the records added since then
    uint16_t row = 0;
    uint16_t col = 0;
    TileEntry *entry = nullptr;          // the tile's entry in the run's TileInfoMap
    TileCount *input_records = nullptr;  // the input's count of the tile, in its pass
    FILE *fp = nullptr;                  // null once the close is handed over
    LazSequence *laz = nullptr;          // a LAZ tile's sequence (its entry's), or null
    unsigned lane = 0;                   // its writers' lane while it is open
    uint64_t close_number = 0;           // the sequence number of its close, once handed over
    uint64_t create_number = 0;          // the number of its fresh start handed over, or 0
    bool created = false;                // its file was made by this opening
};

// A record's real coordinates, worked out once for all the tiles that
// receive it.
struct Point {
    XYPair xy;  // X, Y
    double Z;
};

// Appends one record to a tile's pending records and adds it to the open
// tile's statistics, which update_tileInfo hands over to the tile's entry; the
// return number is the bits of `return_mask`. The caller has made room for it.
[[gnu::always_inline]] inline void append_record(TileOutput &t, const unsigned char *record,
                                                 size_t length, const Point &pt,
                                                 unsigned return_mask) {
    memcpy(t.pending + t.used, record, length);
    t.used += length;
    t.stats.add(pt.xy, pt.Z, return_number(record, return_mask));
}

// Accounts in the tile's entry (of the run's TileInfoMap) for the records
// appended to an open tile since it was last called, and in the input's
// count of the tile; the open tile starts its statistics afresh.
void update_tileInfo(TileOutput &t);

#endif  // KAVELIN_TILE_OUTPUT_H
