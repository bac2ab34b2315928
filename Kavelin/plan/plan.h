// plan/: what a run settles before its first record. The command line,
// parsed once into TilingOptions (command_line.h); the list of inputs, read
// once into SurveyInputs, and the survey of the inputs (list_survey.h); the
// tile grid with the position-to-tile rule (tile_grid.h); the tile names
// (tile_names.h); the prefix's folder and the tiles found there
// (tile_folder.h); the output-name check (output_names.h); the span check
// (span_check.h); the survey's frame, into which -x shifts the records of
// inputs whose offsets lie whole scale steps from the survey's
// (survey_frame.h).
//
// Entry points, in their order of use: parse_command_line; read_list_file
// and survey_list (the inputs' layout then comes from inputs_layout);
// lay_tile_grid; build_tile_names; check_output_names; and
// check_number_tiles_per_las, which prints the tiles each input reaches.
// Later phases take the list, the survey and the grid as values.
// Other modules include this header only.
#ifndef KAVELIN_PLAN_H
#define KAVELIN_PLAN_H

#include "plan/command_line.h"
#include "plan/input_list.h"
#include "plan/list_survey.h"
#include "plan/output_names.h"
#include "plan/span_check.h"
#include "plan/survey_frame.h"
#include "plan/tile_folder.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"

#endif  // KAVELIN_PLAN_H
