// run/: a tiling run as a whole, and only the order of its phases. The
// lock of the tile prefix (run_lock.h), and the phases in order
// (run_plan.h).
//
// Entry points, in their order of use: plan_tiling_run (the command line,
// the lock, the survey, the grid, the output checks and the tiles per
// input), then tile_planned_run (the distribution, the final headers and
// finish_tiling_run: the -s step and the elapsed time). kavelin-dist's
// driver takes the plan and its finish for a split run.
// Other modules include this header only.
#ifndef KAVELIN_RUN_H
#define KAVELIN_RUN_H

#include "run/run_lock.h"
#include "run/run_plan.h"

#endif  // KAVELIN_RUN_H
