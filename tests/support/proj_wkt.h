// Test support: the WKT that PROJ gives of a coordinate reference system, for
// the inputs that name their system in a WKT record.
#ifndef KAVELIN_TESTS_PROJ_WKT_H
#define KAVELIN_TESTS_PROJ_WKT_H

#include <gtest/gtest.h>
#include <proj.h>

#include <string>

namespace fixture {

// The WKT of the system PROJ makes from `definition` ("EPSG:32633",
// "EPSG:32633+5773") in the flavour `type` (WKT1 as LAS writers store it, or
// WKT2); a failure of the calling test, and "", when PROJ gives none.
std::string wkt_of(const std::string &definition, PJ_WKT_TYPE type = PJ_WKT1_GDAL);

// Whether `wkt` names the EPSG system `code`: PROJ must read it, find it
// equivalent to the system of its database, and identify it as that code.
::testing::AssertionResult wkt_names_epsg(const std::string &wkt, int code);

}  // namespace fixture

#endif
