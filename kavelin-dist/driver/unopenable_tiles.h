// Whether the single run could fail to open a tile file (unopenable_tiles.cpp): such a run
// is tiled in the driver's own process, as Kavelin tiles it, so that its report and its
// effect are the single run's.
#ifndef KAVELIN_DIST_UNOPENABLE_TILES_H
#define KAVELIN_DIST_UNOPENABLE_TILES_H

#include "Kavelin.h"

// True when the single run could fail to open a tile file of the prefix's folder: the
// folder does not exist, or a tile name there exists and cannot be opened for writing (a
// folder, a file without write permission); or the overview of -s, which it creates during
// the distribution. The single run fails at the first input that reaches such a tile (or
// whose records the overview takes), after that input's progress line.
bool tile_may_not_open(const TilingPlan &run);

#endif  // KAVELIN_DIST_UNOPENABLE_TILES_H
