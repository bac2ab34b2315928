// The tile prefix's folder and the tiles of the grid whose files exist there.
#ifndef KAVELIN_TILE_FOLDER_H
#define KAVELIN_TILE_FOLDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "plan/tile_grid.h"
#include "plan/tile_names.h"

// A tile prefix split at its last '/': the folder ("." when it has none,
// otherwise with its trailing '/') and the start of the tile names there.
struct PrefixParts {
    std::string folder;
    std::string base;
};
PrefixParts split_prefix(const std::string &prefix);
std::string prefix_folder(const std::string &prefix);
// The tiles of the grid whose names exist in the prefix's folder, in
// row-major order.
std::vector<uint32_t> existing_tiles(const TileGrid *grid, const TileNames &tileNames);
// The files of the prefix's folder named as tiles of the prefix in any grid:
// the prefix, "R", digits, "C", digits and ".las" or ".laz". Each is named as
// the prefix names it (the prefix, then the rest of the file's name), in the
// order of the names.
std::vector<std::string> tile_named_files(const std::string &prefix);

#endif  // KAVELIN_TILE_FOLDER_H
