// The names of a grid's tile files.
#ifndef KAVELIN_TILE_NAMES_H
#define KAVELIN_TILE_NAMES_H

#include <cstdint>
#include <string>

#include "plan/tile_grid.h"

// The names of a grid's tile files: the prefix, "R", the 1-based row number,
// "C", the column number and the extension (".las", or ".laz" for LAZ
// tiles), both numbers zero-padded to the digit count of the larger of the
// row and column counts. A name is made when it
// is needed, so a grid of any size costs nothing here.
struct TileNames {
    std::string prefix;
    int width = 1;
    std::string extension = ".las";
    // The name of tile (row, col), both 0-based.
    std::string name(uint16_t row, uint16_t col) const;
};

int tile_digit_width(const TileGrid *grid);
std::string tile_label(int width, unsigned row_number, unsigned col_number);
// The names of a grid's tiles, LAZ tiles (`compressed`) named ".laz".
TileNames build_tile_names(const TileGrid *grid, const std::string &TilePrefix,
                           bool compressed = false);
// The extension of a tile file's name, or the overview's: ".laz" for a LAZ
// file, else ".las".
inline const char *tile_extension(bool compressed) {
    return compressed ? ".laz" : ".las";
}

#endif  // KAVELIN_TILE_NAMES_H
