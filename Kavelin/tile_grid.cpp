// The tile grid over the merged extent, the position-to-tile rule and the tile names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "Kavelin.h"

// A count of rows or columns, refused unless it is 1 to 65535.
static uint16_t grid_count(double extent, double TileSize, const char *what, const Tile *pTile) {
    const double count = std::ceil(extent / TileSize);
    // Written as a negated range so that a count that is not a number is refused too. It must come
    // before the cast, which is undefined for a value outside uint16_t. An extent of 1000.5 with
    // tiles of 500 gives 2.001, so 3; an extent of 0 gives 0 and is refused.
    if (!(count >= 1.0 && count <= 65535.0)) {
        fail_run(
            "\nThe tile grid from (%.2f, %.2f) to (%.2f, %.2f) would have %.0f %s; a grid "
            "needs 1 to 65535 rows and columns\n",
            pTile->XMin, pTile->YMin, pTile->XMax, pTile->YMax, count, what);
    }
    return static_cast<uint16_t>(count);
}

void lay_tile_grid(const LAS12Header *merged, const Flags *FlagInit, double resolution,
                   double Tile_Buffer, double TileSize, Tile *pTile) {
    const double MinX = merged->MinX;
    const double MaxX = merged->MaxX;
    const double MinY = merged->MinY;
    const double MaxY = merged->MaxY;
    const bool snap = FlagInit->r_cnt == 1;
    const bool widen = FlagInit->b_cnt == 1;
    const double b = Tile_Buffer;
    const double res = resolution;

    pTile->XMin = MinX;
    pTile->YMin = MinY;
    pTile->XMax = MaxX;
    pTile->YMax = MaxY;
    if (snap && !widen) {
        // Snapping moves the edges outward to multiples of res. With res 10, a minimum of 103
        // becomes 100 and a maximum of 120 becomes 130: the added step applies even to a maximum
        // already on a multiple, which keeps the outermost points off the edge.
        pTile->XMin = std::floor(MinX / res) * res;
        pTile->YMin = std::floor(MinY / res) * res;
        pTile->XMax = (std::floor(MaxX / res) + 1) * res;
        pTile->YMax = (std::floor(MaxY / res) + 1) * res;
    } else if (widen && !snap) {
        pTile->XMin = MinX - b;
        pTile->YMin = MinY - b;
        pTile->XMax = MaxX + b;
        pTile->YMax = MaxY + b;
    } else if (widen && snap) {
        // The buffer is applied before the snapping, so the edges stay multiples of res. With b 5
        // and res 10, 103 goes to 98 and then 90, and 120 to 125 and then 130.
        pTile->XMin = std::floor((MinX - b) / res) * res;
        pTile->YMin = std::floor((MinY - b) / res) * res;
        pTile->XMax = (std::floor((MaxX + b) / res) + 1) * res;
        pTile->YMax = (std::floor((MaxY + b) / res) + 1) * res;
    }
    // Counted last, from the final edges, which the refusal also prints. The edges are not
    // stretched to whole tiles, so the last row or column may reach past YMax or XMax.
    pTile->Rows = grid_count(pTile->YMax - pTile->YMin, TileSize, "rows", pTile);
    pTile->Cols = grid_count(pTile->XMax - pTile->XMin, TileSize, "columns", pTile);
}

// Takes a distance from the grid's origin in tile sizes. With count 3, 2.7 gives 2, 3.0 also gives
// 2, and 3.01 is refused; on a refusal *index is left as it was.
bool tile_index(double units, uint16_t count, uint16_t *index) {
    if (!(units >= 0.0)) return false;  // negative, or not a number
    const double whole = std::floor(units);
    if (whole < count) {
        *index = static_cast<uint16_t>(whole);
        return true;
    }
    if (units == count) {  // exactly on the grid's north or east edge
        *index = static_cast<uint16_t>(count - 1);
        return true;
    }
    return false;
}

// One width serves rows and columns, so all tile names of a grid have the same length: 9 rows by
// 120 columns give 3.
int tile_digit_width(const Tile *pTile) {
    const unsigned larger = pTile->Rows > pTile->Cols ? pTile->Rows : pTile->Cols;
    return snprintf(nullptr, 0, "%u", larger);
}

// Width 3, row 7 and column 12 give R007C012.
std::string tile_label(int width, unsigned row_number, unsigned col_number) {
    char label[32];
    snprintf(label, sizeof label, "R%0*uC%0*u", width, row_number, width, col_number);
    return label;
}

// Indices count from 0 but names from 1; tile_of_entry undoes this shift.
std::string TileNames::name(uint16_t row, uint16_t col) const {
    return prefix + tile_label(width, row + 1u, col + 1u) + ".las";
}

TileNames build_tile_names(const Tile *pTile, const std::string &TilePrefix) {
    return TileNames{TilePrefix, tile_digit_width(pTile)};
}

size_t record_size_for_type(int16_t LASType) {
    return las_record_size(LASType);
}

// The tile (row, col), 0-based, whose name in a folder is `entry`: the base
// of the prefix, "R", `width` digits, "C", `width` digits and ".las", with
// numbers inside the grid. False for any other name.
static bool tile_of_entry(const std::string &entry, const std::string &base, int width,
                          const Tile *pTile, uint16_t *row, uint16_t *col) {
    const size_t w = static_cast<size_t>(width);
    // The 6 stands for R, C and the four characters of .las: base t and width 2 make tR01C02.las,
    // 1 + 4 + 6 = 11 characters. Checking the length first keeps the fixed offsets below inside
    // the entry.
    if (entry.size() != base.size() + 2 * w + 6 || entry.compare(0, base.size(), base) != 0)
        return false;
    const char *rest = entry.c_str() + base.size();
    auto number = [&](const char *digits, unsigned limit, uint16_t *index) {
        unsigned value = 0;
        for (size_t k = 0; k < w; ++k) {
            if (digits[k] < '0' || digits[k] > '9') return false;
            value = value * 10 + static_cast<unsigned>(digits[k] - '0');
        }
        // Zero has to be refused before the subtraction, which would wrap to a huge index.
        if (value < 1 || value > limit) return false;
        *index = static_cast<uint16_t>(value - 1);
        return true;
    };
    // A name refused at its column has already set *row, so the outputs count only when the result
    // is true.
    return rest[0] == 'R' && number(rest + 1, pTile->Rows, row) && rest[1 + w] == 'C' &&
           number(rest + 2 + w, pTile->Cols, col) && strcmp(rest + 2 + 2 * w, ".las") == 0;
}

PrefixParts split_prefix(const std::string &prefix) {
    const size_t slash = prefix.rfind('/');
    // The folder keeps its slash, so /a splits into / and a, and the root is not lost. A prefix
    // ending in a slash has an empty base.
    if (slash == std::string::npos) return {".", prefix};
    return {prefix.substr(0, slash + 1), prefix.substr(slash + 1)};
}

std::string prefix_folder(const std::string &prefix) {
    return split_prefix(prefix).folder;
}

// Reads the folder once instead of asking for each possible name, of which a large grid has
// billions.
std::vector<uint32_t> existing_tiles(const Tile *pTile, const TileNames &tileNames) {
    const auto [folder, base] = split_prefix(tileNames.prefix);
    std::vector<uint32_t> tiles;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return tiles;  // no folder, so no file of a tile's name
    while (const dirent *e = readdir(d)) {
        uint16_t row = 0;
        uint16_t col = 0;
        if (tile_of_entry(e->d_name, base, tileNames.width, pTile, &row, &col))
            tiles.push_back(tile_key(row, col));
    }
    closedir(d);
    // readdir promises no order; sorting makes the result, and the first clash reported from it,
    // the same each time.
    std::sort(tiles.begin(), tiles.end());
    return tiles;
}

void check_output_names(FILE *fp_a, const char *ASCIIfile, const Tile *pTile,
                        const TileNames &tileNames, const std::vector<std::string> &index_names) {
    // The files the run reads, by device and inode, so that another spelling
    // of a path or a link to one is recognised too.
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    struct stat st;
    if (stat(ASCIIfile, &st) == 0) inputs.emplace(std::make_pair(st.st_dev, st.st_ino), ASCIIfile);
    // The list is read from its start whatever was read before, and rewound afterwards for the
    // next reader.
    rewind(fp_a);
    std::string name;
    while (read_list_entry(fp_a, name)) {
        if (stat(name.c_str(), &st) == 0)
            inputs.emplace(std::make_pair(st.st_dev, st.st_ino), name);
    }
    rewind(fp_a);

    auto check = [&](const std::string &output) {
        if (stat(output.c_str(), &st) != 0) return;
        // Opening a pipe for writing waits for a reader.
        if (S_ISFIFO(st.st_mode)) {
            fail_run(
                "\nOutput file %s is a pipe, not a file a run can write; choose another tile "
                "prefix\n",
                output.c_str());
        }
        const auto found = inputs.find(std::make_pair(st.st_dev, st.st_ino));
        if (found == inputs.end()) return;
        fail_run("\nOutput file %s is the input file %s; choose another tile prefix\n",
                 output.c_str(), found->second.c_str());
    };
    // A tile name with no file yet cannot be one of the inputs, so only the tiles already in the
    // folder are checked.
    for (const uint32_t key : existing_tiles(pTile, tileNames))
        check(tileNames.name(key_row(key), key_col(key)));
    for (const auto &output : index_names) check(output);
}
