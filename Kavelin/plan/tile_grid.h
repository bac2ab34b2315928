// The tile grid over the merged extent, its tile keys and the position-to-tile rule.
#ifndef KAVELIN_TILE_GRID_H
#define KAVELIN_TILE_GRID_H

#include <cstdint>

#include "Vostrel_LiDAR.h"
#include "plan/command_line.h"

// The tile grid. Row 0 is the southernmost, column 0 the westernmost.
struct TileGrid {
    uint16_t Rows;
    uint16_t Cols;
    double XMin;
    double YMin;
    double XMax;
    double YMax;
};

// A tile's key: its row in the high 16 bits, its column in the low 16, so
// that keys sort in the grid's row-major order.
inline uint32_t tile_key(uint16_t row, uint16_t col) {
    return static_cast<uint32_t>(row) << 16 | col;
}
inline uint16_t key_row(uint32_t key) {
    return static_cast<uint16_t>(key >> 16);
}
inline uint16_t key_col(uint32_t key) {
    return static_cast<uint16_t>(key & 0xffffu);
}

// Lays the grid over the merged extent (snapped to the resolution with -r,
// widened by the buffer with -b); refuses a grid beyond 65535 rows or columns.
RunStatus lay_tile_grid(const LAS12Header *merged, const TilingOptions &options, TileGrid *grid);
// Tile index of a position given in tile units; false when it lies outside
// the grid. A position exactly on the grid's north or east edge (equal to the
// count) is folded into the last row or column.
bool tile_index(double units, uint16_t count, uint16_t *index);

#endif  // KAVELIN_TILE_GRID_H
