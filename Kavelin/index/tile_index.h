// The tile index outputs of the -s step: the extent shapefiles and the corner table.
#ifndef KAVELIN_TILE_INDEX_H
#define KAVELIN_TILE_INDEX_H

#include <string>
#include <vector>

#include "base/run_status.h"
#include "distribution/tile_statistics.h"
#include "plan/tile_grid.h"

// Each writes its file through the index's checked file access and fails,
// naming the file, on the first write, flush or close that fails; the
// tables take the tiles' record counts from `tiles`.
RunStatus tiles_to_shapefile(const std::string &prefix, const std::string &suffix, double TileSize,
                             const Tile *pTile, double Tile_Buffer, const TileInfoMap &tiles);
RunStatus createSHP(const std::string &shpname);
RunStatus addtoSHP(const std::string &shpname, const Tile *pTile, double TileSize,
                   double buffer);
RunStatus createShapefileDBF(const std::string &dbfname);
RunStatus addtoShapefileDBF(const std::string &dbfname, const Tile *pTile,
                            const TileInfoMap &tiles);
RunStatus createCoordinateDBF(const std::string &dbfname);
RunStatus addtoCoordinateDBF(const std::string &dbfname, const Tile *pTile, double TileSize,
                             const TileInfoMap &tiles);
// The names of the files the -s step writes, for the collision check.
std::vector<std::string> index_output_names(const std::string &prefix, bool with_buffer);
// Refuses, before any tile is written, a grid whose polygon shapefile would
// pass the size that a shapefile's 32-bit offsets allow.
RunStatus check_index_size(const Tile *pTile);

#endif  // KAVELIN_TILE_INDEX_H
