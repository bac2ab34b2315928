// The tile index outputs of the -s step: the extent shapefiles and the corner table.
#ifndef KAVELIN_TILE_INDEX_H
#define KAVELIN_TILE_INDEX_H

#include <string>
#include <vector>

#include "base/base.h"
#include "distribution/distribution.h"
#include "plan/plan.h"

// Each writes its files, each from its creation to its close, through the
// index's checked file access, and fails, naming the file, on the first
// write, flush or close that fails. The tiles' table and the corner table
// take their counts from the tiles' statistics `tiles`.
// The extent shapefile <prefix>_Tiles<suffix>.shp (.shx) and its table (.dbf).
RunStatus tiles_to_shapefile(const TileInfoMap &tiles, const std::string &prefix,
                             const std::string &suffix, double TileSize, const TileGrid *grid,
                             double Tile_Buffer);
// The table of the corners of the tiles that hold records.
RunStatus tiles_to_corner_table(const TileInfoMap &tiles, const std::string &dbfname,
                                const TileGrid *grid, double TileSize);
// The names of the files the -s step writes, for the collision check.
std::vector<std::string> index_output_names(const std::string &prefix, bool with_buffer);
// Refuses, before any tile is written, a grid whose polygon shapefile would
// pass the size that a shapefile's 32-bit offsets allow.
RunStatus check_index_size(const TileGrid *grid);

#endif  // KAVELIN_TILE_INDEX_H
