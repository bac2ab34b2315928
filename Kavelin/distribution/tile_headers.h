// The final headers of the tile files.
#ifndef KAVELIN_TILE_HEADERS_H
#define KAVELIN_TILE_HEADERS_H

#include <string>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "distribution/extended_vlrs.h"
#include "distribution/tile_statistics.h"
#include "plan/plan.h"

// The generating-software text of every tile file's header, with its zero.
extern const char kGeneratingSoftware[24];
// Makes `header`, which holds the template (the last input's header), the
// final header of a tile of the inputs' `layout`: the generating-software
// text, the tile's point count, counts by return and extent from `stats`, and
// the layout fields (header size, offset to the point data, VLR count) of
// `own`, the header the tile's file was created with. In LAS 1.3 and 1.4 the
// tile holds no waveform data; in LAS 1.4 its counts are 64-bit (returns 1 to
// 15) beside the legacy counts their rule gives, and it carries its creating
// input's extended VLRs (as many as `own` counts) right after its records.
void set_final_tile_header(LAS14Header *header, const TileStats &stats, const LAS14Header &own,
                           const LasLayout &layout);
// The fields of a LAZ tile's final header beyond those of set_final_tile_header
// (whose `own` was the LAZ tile's): the compression bit of the point format
// and, in LAS 1.4, the extended VLRs after the chunk table, which ends at
// `points_end`.
void set_laz_tile_fields(LAS14Header *header, uint64_t points_end, const LasLayout &layout);
// The statistics that a tile's final header gives (of the inputs' `layout`):
// its point count, extent and counts by return number (1 to 15 in LAS 1.4,
// 1 to 5 before), as set_final_tile_header wrote them.
TileStats header_stats(const LAS14Header &header, const LasLayout &layout);
// Rewrites the header of the tile file `tile`, whose entry is `t`, from the
// template `last`, the last input's header (its first layout.header_size
// bytes), and copies to a LAS 1.4 tile the extended VLRs of the input that
// created it, found in `inputs`. A LAZ tile whose chunk table ends at
// `laz_end->end` gets the compression bit and its extended VLRs after the
// table; one whose end failed (`laz_end->error`) fails naming it.
struct LazEnd {
    uint64_t end = 0;  // the end of its point data once its last chunk and chunk table are written
    int error = 0;     // or the errno of the failure
};
RunStatus finalize_tile_header(const std::string &tile, const TileEntry &t, const LAS14Header &last,
                               const LasLayout &layout, const ListInputs &inputs,
                               const LazEnd *laz_end = nullptr);
// The same for every tile of `tiles` that holds records, on up to `threads`
// threads at once (one for every 64 tiles at most), the tiles taken in order:
// the first failure in that order ends it, a stop signal ends it before the
// next tile unless it goes `through_stops` (-x: a stopped run's tiles get
// their final headers too), and every tile before the one that failed or
// stopped it has its final header (tiles just after it may have theirs too).
// LAZ tiles (of the LASzip record `compressed`) first get their last chunk
// and chunk table (TileEntry::laz), encoded on `threads` threads at once, the
// tiles in order (after a failure, tiles later in the order may have theirs
// written too).
RunStatus finalize_tile_headers(const TileNames &tileNames, const TileInfoMap &tiles,
                                const LAS14Header &last, const LasLayout &layout,
                                const ListInputs &inputs,
                                const laz::LaszipRecord *compressed = nullptr, unsigned threads = 1,
                                bool through_stops = false);

#endif  // KAVELIN_TILE_HEADERS_H
