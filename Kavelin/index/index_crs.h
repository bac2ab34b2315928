// The coordinate reference system of the index.
#ifndef KAVELIN_INDEX_CRS_H
#define KAVELIN_INDEX_CRS_H

#include <string>
#include <vector>

#include "base/base.h"
#include "plan/plan.h"

// The .prj files of the extent shapefiles: written when every input that names
// a coordinate reference system names the same one and PROJ knows it.
// The virtual point cloud and its overview (vpc_writer.h) are written with
// the .prj files, when the prefix's name part is UTF-8 text as JSON needs.
struct IndexCrs {
    std::string wkt;                    // ESRI WKT; empty when no .prj is written
    uint16_t epsg = 0;                  // the system's EPSG code; 0 when none names it
    std::string system;                 // "EPSG:<code>" or the inputs' WKT; empty: no .prj
    std::vector<std::string> names;     // the .prj files to write, for the collision check too
    std::vector<std::string> dataset;   // the .vpc and the overview to write, or none
    std::vector<std::string> outdated;  // files of an earlier run that no longer apply
};
// Reads every input's GeoKeyDirectory (or WKT record) from its file and
// decides the index's system.
// `compressed`: the overview is a LAZ file.
IndexCrs find_index_crs(const SurveyInputs &inputs, const std::string &prefix, bool with_buffer,
                        bool compressed = false);
// Writes the .prj files, or removes the outdated ones (.prj, .vpc, overview).
RunStatus save_index_crs(const IndexCrs &crs);

#endif  // KAVELIN_INDEX_CRS_H
