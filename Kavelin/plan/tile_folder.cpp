// The tile prefix's folder and the tiles of the grid that exist there.
#include "plan/tile_folder.h"

#include <dirent.h>

#include <algorithm>

// The tile (row, col), 0-based, whose name in a folder is `entry`: the base
// of the prefix, "R", `width` digits, "C", `width` digits and the tiles'
// extension, with numbers inside the grid. False for any other name.
static bool tile_of_entry(const std::string &entry, const std::string &base, int width,
                          const std::string &extension, const TileGrid *grid, uint16_t *row,
                          uint16_t *col) {
    const size_t w = static_cast<size_t>(width);
    if (entry.size() != base.size() + 2 * w + 2 + extension.size() ||
        entry.compare(0, base.size(), base) != 0)
        return false;
    const char *rest = entry.c_str() + base.size();
    auto number = [&](const char *digits, unsigned limit, uint16_t *index) {
        unsigned value = 0;
        for (size_t k = 0; k < w; ++k) {
            if (digits[k] < '0' || digits[k] > '9') return false;
            value = value * 10 + static_cast<unsigned>(digits[k] - '0');
        }
        if (value < 1 || value > limit) return false;
        *index = static_cast<uint16_t>(value - 1);
        return true;
    };
    return rest[0] == 'R' && number(rest + 1, grid->Rows, row) && rest[1 + w] == 'C' &&
           number(rest + 2 + w, grid->Cols, col) && extension == rest + 2 + 2 * w;
}

PrefixParts split_prefix(const std::string &prefix) {
    const size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) return {".", prefix};
    return {prefix.substr(0, slash + 1), prefix.substr(slash + 1)};
}

std::string prefix_folder(const std::string &prefix) {
    return split_prefix(prefix).folder;
}

std::vector<uint32_t> existing_tiles(const TileGrid *grid, const TileNames &tileNames) {
    const auto [folder, base] = split_prefix(tileNames.prefix);
    std::vector<uint32_t> tiles;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return tiles;  // no folder, so no file of a tile's name
    while (const dirent *e = readdir(d)) {
        uint16_t row = 0;
        uint16_t col = 0;
        if (tile_of_entry(e->d_name, base, tileNames.width, tileNames.extension, grid, &row, &col))
            tiles.push_back(tile_key(row, col));
    }
    closedir(d);
    std::sort(tiles.begin(), tiles.end());
    return tiles;
}
