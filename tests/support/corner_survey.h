// Test support: the corner survey, for the cases that stop, kill or meet
// runs part-way. Four inputs of 40000 records each over 2 x 2 tiles of 5
// apiece, one at each corner of a grid of 80 x 80 cells: tiled with tiles of
// 5, a buffer of 0.5 and -s, some 4.5 MB of tiles and 2.3 MB of index, so
// that a run lasts long enough to be caught holding its lock, and every stage
// lasts many looks at the folder.
#ifndef KAVELIN_TESTS_CORNER_SURVEY_H
#define KAVELIN_TESTS_CORNER_SURVEY_H

#include <string>
#include <vector>

#include "kavelin_run.h"
#include "las_fixture.h"

namespace fixture {

// The records of each input.
inline constexpr int kCornerRecords = 40000;

// The input whose south-west tile starts at (x0, y0): LAS 1.2 point format 1,
// its system a GeoKeyDirectory (EPSG 32633).
LasFile corner_input(double x0, double y0);
// The same input as LAS 1.4 point format 7, its system as WKT: the survey of
// -x.
LasFile corner_input14(double x0, double y0);

// The names of the four inputs, south-west, south-east, north-west,
// north-east.
std::vector<std::string> corner_names();

// Writes the four inputs into `dir`, each name of corner_names() after
// `stem`, and the list `list` naming them by their whole paths.
void write_corner_survey(const TempDir &dir, const std::string &list, bool las14 = false,
                         const std::string &stem = "");

}  // namespace fixture

#endif
