// A tiling run: the phases before the distribution, and the run's rest.
#ifndef KAVELIN_RUN_PLAN_H
#define KAVELIN_RUN_PLAN_H

#include <chrono>
#include <string>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "distribution/distribution.h"
#include "index/index.h"
#include "plan/plan.h"
#include "run/run_lock.h"

// What the phases before the distribution settle for the rest of a run.
struct TilingPlan {
    TilingOptions options;     // the command line
    unsigned threads = 1;      // the distribution's threads, itself included (distribution_threads)
    unsigned laz_threads = 1;  // those of a run that reads or writes LAZ files
    SurveyInputs inputs;       // the list of inputs, read once
    SurveyResult survey{};
    LAS12Header merged{};  // the merged header
    TileGrid grid{};
    TileNames tileNames;
    IndexCrs index_crs;  // with -s: the .prj files
    RunLock lock;        // the tile prefix's, from before the survey to the run's end
};
// Runs a tiling run's command line through to the report of the tiles each
// input reaches, printing everything a run prints before its first input
// is distributed; returns the first refusal. Once the command line is
// checked, the run takes the lock of its tile prefix (run/run_lock.h), and
// is refused when another run holds it.
RunStatus plan_tiling_run(int argc, char **argv, TilingPlan &plan);
// The rest of a planned run: the distribution (with the overview, when the
// -s step writes one), the final tile headers, then finish_tiling_run.
RunStatus tile_planned_run(const TilingPlan &plan);
// The end of a run whose tile files are final: the progress line blanked,
// the -s step, the elapsed time. `tiles`: the statistics of the run's tiles;
// `overview`: the overview holds records.
RunStatus finish_tiling_run(const TilingPlan &plan, const TileInfoMap &tiles,
                            bool overview = false);
// The -s step for the tiles of `tiles`: the extent shapefiles and the corner
// table, with their lines, then the virtual point cloud.
RunStatus save_tile_index(const TilingPlan &plan, const TileInfoMap &tiles, bool overview = false);

#endif  // KAVELIN_RUN_PLAN_H
