// The public header of index/. The tile index: the extent shapefiles, the corner table, their .prj,
// the virtual point cloud. Other modules include this header only.
#ifndef KAVELIN_INDEX_H
#define KAVELIN_INDEX_H

#include "index/index_crs.h"
#include "index/tile_index.h"
#include "index/vpc_writer.h"

#endif  // KAVELIN_INDEX_H
