// Kavelin: cuts a survey of LAS files into a regular grid of square tiles.
// Every module's header, for the tests and kavelin-dist; the tiler's own
// units include the headers of the modules they use. (The index's use of the
// shapefile library stays behind index/index_writer.h, which is not here.)
#ifndef KAVELIN_H
#define KAVELIN_H

#include "base/messages.h"
#include "base/progress.h"
#include "base/run_status.h"
#include "base/stop_signals.h"
#include "distribution/distribution.h"
#include "distribution/extended_vlrs.h"
#include "distribution/overview.h"
#include "distribution/point_record.h"
#include "distribution/tile_headers.h"
#include "distribution/tile_statistics.h"
#include "index/index_crs.h"
#include "index/tile_index.h"
#include "index/vpc_writer.h"
#include "plan/command_line.h"
#include "plan/las_layout.h"
#include "plan/list_survey.h"
#include "plan/output_names.h"
#include "plan/span_check.h"
#include "plan/tile_folder.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"
#include "run/run_lock.h"
#include "run/run_plan.h"

#endif  // KAVELIN_H
