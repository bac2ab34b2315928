// The public header of plan/. The plan of a run: the command line, the survey of the inputs and
// their layout, the grid, the tile names, the prefix's folder, the output-name and span checks.
// Other modules include this header only.
#ifndef KAVELIN_PLAN_H
#define KAVELIN_PLAN_H

#include "plan/command_line.h"
#include "plan/list_survey.h"
#include "plan/output_names.h"
#include "plan/span_check.h"
#include "plan/tile_folder.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"

#endif  // KAVELIN_PLAN_H
