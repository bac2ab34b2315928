// A part (part.cpp): the hidden sub-command that tiles one slice of the list
// into the part's folder of the work folder.
#ifndef KAVELIN_DIST_PART_H
#define KAVELIN_DIST_PART_H

#include <cstdint>
#include <string>

#include "base/base.h"

// Tiles part `part` (from 0) of the plan in `work` with `threads` threads
// (the distribution's, distribution_threads). A failure comes back with its
// message, for main to print before it ends the task with status -1.
RunStatus run_part(const std::string &work, uint32_t part, unsigned threads);

#endif  // KAVELIN_DIST_PART_H
