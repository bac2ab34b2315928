// The tiles as one dataset: the virtual point cloud of the tile index (-s),
// a GeoJSON FeatureCollection of STAC 1.0.0 Items, one per tile file, that
// GIS and point-cloud tools open as one layer.
#ifndef KAVELIN_VPC_WRITER_H
#define KAVELIN_VPC_WRITER_H

#include <cstdint>
#include <string>

#include "plan/tile_names.h"
#include "run/run_status.h"

// <prefix>_Tiles.vpc, named as the tile extent shapefile is.
std::string vpc_file_name(const std::string &prefix);
// <prefix>_Tiles_overview.las, which never has the form of a tile name.
std::string overview_file_name(const std::string &prefix);
// Whether a text can stand in JSON as it is (UTF-8).
bool json_text(const std::string &text);

// Writes the virtual point cloud `vpc`: one Item per tile that holds records
// (_tileInfo), in the order of the tile names, each described from its
// file's header, in the system EPSG:`epsg` and in WGS 84; every Item names
// `overview` as its overview when it is not empty. Fails naming the file.
RunStatus write_vpc(const std::string &vpc, const TileNames &tiles, uint16_t epsg,
                    const std::string &overview);

#endif  // KAVELIN_VPC_WRITER_H
