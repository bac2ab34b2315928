// The final headers of the tile files.
#ifndef KAVELIN_TILE_HEADERS_H
#define KAVELIN_TILE_HEADERS_H

#include "Vostrel_LiDAR.h"
#include "distribution/tile_statistics.h"
#include "plan/tile_names.h"
#include "run/run_status.h"

// The generating-software text of every tile file's header, with its zero.
extern const char kGeneratingSoftware[24];
// Makes `header`, which holds the template (the last input's header), the
// final header of a tile: the generating-software text, the tile's point
// count, counts by return and extent from `stats`, and the layout fields
// (header size, offset to the point data, VLR count) of `own`, the header
// the tile's file was created with.
void set_final_tile_header(LAS12Header *header, const TileStruct &stats, const LAS12Header &own);
// Rewrites the header of every tile that holds records; a stop signal ends
// it before the next tile.
RunStatus finalize_tile_headers(const TileNames &tileNames, LAS12Header *ph12);

#endif  // KAVELIN_TILE_HEADERS_H
