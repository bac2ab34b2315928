// The commit (commit.cpp): the last step of the merge, in the driver once
// every merge task has succeeded; the overview follows (overview_join.h).
#ifndef KAVELIN_DIST_COMMIT_H
#define KAVELIN_DIST_COMMIT_H

#include <sys/stat.h>

#include <string>

#include "base/base.h"
#include "distribution/distribution.h"
#include "tasks/plan.h"

// True for an existing tile name (`st` from lstat) that the commit replaces by
// a rename: a plain file of a single link that can be written. Any other name
// is written through, as the single run writes it.
bool replaceable_tile(const std::string &name, const struct stat &st);
// After every merge task succeeded: puts the merged tiles in place of the
// final ones and deletes the final files of the tiles reached without
// records, and enters the merged counts in `merged` (the statistics of the
// run's tiles) for the tile index. A failure comes back with its message;
// the renames before it stay done.
RunStatus commit_merged_tiles(const std::string &work, const DistPlan &plan, TileInfoMap &merged);
// Removes the merge's temporary files, after a failure.
void remove_temporary_tiles(const std::string &work, const DistPlan &plan);

#endif  // KAVELIN_DIST_COMMIT_H
