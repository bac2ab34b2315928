// A merge task (merge.cpp): the hidden sub-command that joins the parts'
// files of its share of the tiles into final tile files.
#ifndef KAVELIN_DIST_MERGE_H
#define KAVELIN_DIST_MERGE_H

#include <cstdint>
#include <string>

#include "base/base.h"

// Merges share `task` (from 0) of the plan in `work`. A failure comes back
// with its message, for main to print before it ends the task with status -1.
RunStatus run_merge(const std::string &work, uint32_t task);

#endif  // KAVELIN_DIST_MERGE_H
