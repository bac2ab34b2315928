// The tiles of a run (tile_share.cpp): the lists of the tiles each part
// reached, every tile any part reached, and its division among the merge
// tasks.
#ifndef KAVELIN_DIST_TILE_SHARE_H
#define KAVELIN_DIST_TILE_SHARE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "base/base.h"
#include "tasks/plan.h"

// A tile a part reached: a tile of the span of one of its inputs, or one its
// records reached outside a span. nPts is the records of the part's file of
// the tile; 0 when the part left no file for it.
using PartTile = ReachedTile;
// One line of such a list: "<row> <col> <records>\n".
std::string tile_count_line(uint32_t key, TileCount records);
// Writes a part's tiles, in tile_key order, ending with a line that marks
// the list complete.
RunStatus write_part_tiles(const std::string &path, const std::vector<PartTile> &tiles);
// Reads such a list (a part's, or a merge task's account of the tiles it
// merged, in the same form); false when it is missing or not complete.
bool read_tile_counts(const std::string &path, const TileGrid &grid, std::vector<PartTile> &tiles);
// A tile reached by any part, and the parts that hold a file of it, in list order.
struct RunTile {
    uint32_t key;
    std::vector<uint32_t> holders;  // parts, from 0
    uint64_t records = 0;           // held by all the parts together
};
// Every tile reached by any part, in tile_key order, in `tiles`. Fails when
// a part's list is missing or incomplete.
RunStatus gather_run_tiles(const std::string &work, const DistPlan &plan,
                           std::vector<RunTile> &tiles);
// The tiles of merge task `task`: a contiguous run of `tiles`, [first, last),
// the tasks' runs balanced by the records they copy.
void merge_share(const std::vector<RunTile> &tiles, uint32_t tasks, uint32_t task, size_t *first,
                 size_t *last);

#endif  // KAVELIN_DIST_TILE_SHARE_H
