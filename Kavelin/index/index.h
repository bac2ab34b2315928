// index/: the tile index that -s writes once the tiles are final. The
// extent shapefiles and their tables, each file written by an IndexWriter
// from its creation to its close (tile_index.h), the corner table, the
// coordinate reference system and its .prj files (index_crs.h), and the
// virtual point cloud of the tiles (vpc_writer.h).
//
// Entry points, in their order of use: before the distribution,
// check_index_size, index_output_names and find_index_crs (for the output
// checks); after the final headers, tiles_to_shapefile (with -b first with
// the buffer, then without it), save_index_crs, tiles_to_corner_table, and
// last write_vpc.
// Other modules include this header only.
#ifndef KAVELIN_INDEX_H
#define KAVELIN_INDEX_H

#include "index/index_crs.h"
#include "index/tile_index.h"
#include "index/vpc_writer.h"

#endif  // KAVELIN_INDEX_H
