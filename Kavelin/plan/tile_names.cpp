// The names of the tile files.
#include "plan/tile_names.h"

#include <cstdio>

int tile_digit_width(const TileGrid *grid) {
    const unsigned larger = grid->Rows > grid->Cols ? grid->Rows : grid->Cols;
    return snprintf(nullptr, 0, "%u", larger);
}

std::string tile_label(int width, unsigned row_number, unsigned col_number) {
    char label[32];
    snprintf(label, sizeof label, "R%0*uC%0*u", width, row_number, width, col_number);
    return label;
}

std::string TileNames::name(uint16_t row, uint16_t col) const {
    return prefix + tile_label(width, row + 1u, col + 1u) + extension;
}

TileNames build_tile_names(const TileGrid *grid, const std::string &TilePrefix, bool compressed) {
    return TileNames{TilePrefix, tile_digit_width(grid), tile_extension(compressed)};
}
