// The tiles as one dataset: the virtual point cloud of the tile index (-s),
// a GeoJSON FeatureCollection of STAC 1.0.0 Items, one per tile file, that
// GIS and point-cloud tools open as one layer.
#ifndef KAVELIN_VPC_WRITER_H
#define KAVELIN_VPC_WRITER_H

#include <cstdint>
#include <functional>
#include <string>

#include "base/base.h"
#include "distribution/distribution.h"
#include "plan/plan.h"

// <prefix>_Tiles.vpc, named as the tile extent shapefile is.
std::string vpc_file_name(const std::string &prefix);
// <prefix>_Tiles_overview.las (.laz for a LAZ overview, `compressed`),
// which never has the form of a tile name.
std::string overview_file_name(const std::string &prefix, bool compressed = false);
// Whether a text can stand in JSON as it is (UTF-8).
bool json_text(const std::string &text);

// The survey's coordinate reference system as the virtual point cloud gives
// it: a definition PROJ reads ("EPSG:<code>", or the inputs' WKT), and the
// EPSG code where the inputs name the system by one (0 otherwise).
struct VpcSystem {
    std::string definition;
    uint16_t epsg = 0;
};

// Writes the virtual point cloud `vpc`: one Item per tile that holds records
// (by the tiles' statistics `tiles`), in the order of the tile names
// `names`, each described from its
// file's header (of the inputs' `layout`), in the survey's `system` and in
// WGS 84; every Item names `overview` as its overview when it is not empty.
// Fails naming the file; `stop`, asked before each Item, ends it with its
// failure (a stop signal), the file then a beginning of the whole.
RunStatus write_vpc(const TileInfoMap &tiles, const std::string &vpc, const TileNames &names,
                    const VpcSystem &system, const LasLayout &layout, const std::string &overview,
                    const std::function<RunStatus()> &stop = {});

#endif  // KAVELIN_VPC_WRITER_H
