// The tiles an input's extent reaches, and the limit on them.
#ifndef KAVELIN_SPAN_CHECK_H
#define KAVELIN_SPAN_CHECK_H

#include <cstdint>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "plan/list_survey.h"
#include "plan/tile_grid.h"

// The rectangle of tiles an input's header extent, widened by the buffer, reaches.
struct TileSpan {
    uint16_t row_min;
    uint16_t row_max;
    uint16_t col_min;
    uint16_t col_max;
};
TileSpan input_tile_span(const LAS12Header *ph, const TileGrid *grid, double ts, double buffer);
// The most tiles an input may reach without -x.
constexpr unsigned long kMostSpanTiles = 99;
// Prints the number of tiles each input reaches, from its header read again
// from its file (in the frame of `survey`, when given), the counts
// right-aligned in one column of two digits at least; refuses an input whose
// header extent is not valid or, unless the survey was taken with -x, that
// reaches more than 99 tiles.
RunStatus check_number_tiles_per_las(const SurveyInputs &inputs, double ts, const TileGrid *grid,
                                     double buffer, const SurveyResult *survey = nullptr);

#endif  // KAVELIN_SPAN_CHECK_H
