// The check of the output names against the files a run reads.
#ifndef KAVELIN_OUTPUT_NAMES_H
#define KAVELIN_OUTPUT_NAMES_H

#include <string>
#include <vector>

#include "base/base.h"
#include "plan/list_survey.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"

// Refuses a tile or index output name that names the list file `ASCIIfile`
// or an input of the list as they are now (by device and inode, so links and
// other spellings count too), or that is a pipe. Only names that exist can clash: the tile names
// looked at are the entries of the prefix's folder that have the form of a tile of the grid.
RunStatus check_output_names(const SurveyInputs &list, const char *ASCIIfile, const TileGrid *grid,
                             const TileNames &tileNames,
                             const std::vector<std::string> &index_names);

#endif  // KAVELIN_OUTPUT_NAMES_H
