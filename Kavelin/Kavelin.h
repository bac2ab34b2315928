// Kavelin: cuts a survey of LAS files into a regular grid of square tiles.
// The public header of every module, for kavelin-dist and the tests. A module
// of the tiler includes its own headers and the public header of each module
// below it: base/, las/, plan/, distribution/, index/, run/, in that order. (The
// index's use of the shapefile library stays behind index/index_writer.h,
// private to the index.)
#ifndef KAVELIN_H
#define KAVELIN_H

#include "base/base.h"
#include "distribution/distribution.h"
#include "index/index.h"
#include "las/las.h"
#include "plan/plan.h"
#include "run/run.h"

#endif  // KAVELIN_H
