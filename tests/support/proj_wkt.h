// Test support: the WKT that PROJ gives of a coordinate reference system, for
// the inputs that name their system in a WKT record.
#ifndef KAVELIN_TESTS_PROJ_WKT_H
#define KAVELIN_TESTS_PROJ_WKT_H

#include <proj.h>

#include <string>

namespace fixture {

// The WKT of the system PROJ makes from `definition` ("EPSG:32633",
// "EPSG:32633+5773") in the flavour `type` (WKT1 as LAS writers store it, or
// WKT2); a failure of the calling test, and "", when PROJ gives none.
std::string wkt_of(const std::string &definition, PJ_WKT_TYPE type = PJ_WKT1_GDAL);

}  // namespace fixture

#endif
