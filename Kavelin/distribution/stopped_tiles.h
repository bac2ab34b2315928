// The tiles of a run that a stop signal ended (-x): each gets the final
// header rule for the records its file holds, so that readers open it.
#ifndef KAVELIN_STOPPED_TILES_H
#define KAVELIN_STOPPED_TILES_H

#include "base/base.h"
#include "distribution/extended_vlrs.h"
#include "distribution/tile_statistics.h"
#include "plan/plan.h"

// Gives every tile of `tiles` that holds records its final header
// (finalize_tile_header) from the template `last`, the header of the input
// the run was distributing, for the records its file holds: those of its
// statistics, or, where the file ends before them (a write that failed as the
// run stopped), its whole records as read from it, the file cut after the
// last; a file that holds none is removed. LAZ tiles (of the LASzip record
// `compressed`) get their records in wait encoded as their last chunk and
// their chunk table first. Fails naming a tile whose header cannot be written.
RunStatus finalize_stopped_tiles(const TileNames &tileNames, const TileInfoMap &tiles,
                                 const LAS14Header &last, const LasLayout &layout,
                                 const ListInputs &inputs,
                                 const laz::LaszipRecord *compressed = nullptr);

#endif  // KAVELIN_STOPPED_TILES_H
