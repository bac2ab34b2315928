// The tile grid over the merged extent, the tile names and the per-tile arrays.
#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "Kavelin.h"

// A count of rows or columns, refused unless it is 1 to 65535.
static uint16_t grid_count(double extent, double TileSize, const char *what, const Tile *pTile) {
    const double count = std::ceil(extent / TileSize);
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
        pTile->XMin = std::floor((MinX - b) / res) * res;
        pTile->YMin = std::floor((MinY - b) / res) * res;
        pTile->XMax = (std::floor((MaxX + b) / res) + 1) * res;
        pTile->YMax = (std::floor((MaxY + b) / res) + 1) * res;
    }
    pTile->Rows = grid_count(pTile->YMax - pTile->YMin, TileSize, "rows", pTile);
    pTile->Cols = grid_count(pTile->XMax - pTile->XMin, TileSize, "columns", pTile);
}

int tile_digit_width(const Tile *pTile) {
    const unsigned larger = pTile->Rows > pTile->Cols ? pTile->Rows : pTile->Cols;
    return snprintf(nullptr, 0, "%u", larger);
}

std::string tile_label(int width, unsigned row_number, unsigned col_number) {
    char label[32];
    snprintf(label, sizeof label, "R%0*uC%0*u", width, row_number, width, col_number);
    return label;
}

TileNameArray Make2dStringArray(uint16_t rows, uint16_t cols) {
    try {
        return TileNameArray(rows, std::vector<std::string>(cols));
    } catch (const std::bad_alloc &) {
        fail_run("Failed to allocate memory for the names of %u x %u tiles\n",
                 static_cast<unsigned>(rows), static_cast<unsigned>(cols));
    }
}

FilePointerArray Make2dFilePointerArray(uint16_t rows, uint16_t cols) {
    FilePointerArray slots;
    try {
        slots.resize(rows);
    } catch (const std::bad_alloc &) {
        fail_run("Failed to allocate memory to row vector of File Pointers\n");
    }
    for (auto &row : slots) {
        try {
            row.assign(cols, nullptr);
        } catch (const std::bad_alloc &) {
            fail_run("Failed to allocate memory to column vector of file pointers\n");
        }
    }
    return slots;
}

TileNameArray build_tile_names(const Tile *pTile, const std::string &TilePrefix) {
    const int width = tile_digit_width(pTile);
    TileNameArray tileNames = Make2dStringArray(pTile->Rows, pTile->Cols);
    try {
        for (unsigned row = 1; row <= pTile->Rows; ++row) {
            for (unsigned col = 1; col <= pTile->Cols; ++col) {
                tileNames[row - 1][col - 1] = TilePrefix + tile_label(width, row, col) + ".las";
            }
        }
    } catch (const std::bad_alloc &) {
        fail_run("Failed to allocate memory for the names of %u x %u tiles\n",
                 static_cast<unsigned>(pTile->Rows), static_cast<unsigned>(pTile->Cols));
    }
    return tileNames;
}

size_t record_size_for_type(int16_t LASType) {
    return las_record_size(LASType);
}

void check_output_names(FILE *fp_a, const char *ASCIIfile, const TileNameArray &tileNames,
                        const std::vector<std::string> &index_names) {
    // The files the run reads, by device and inode, so that another spelling
    // of a path or a link to one is recognised too.
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    struct stat st;
    if (stat(ASCIIfile, &st) == 0) inputs.emplace(std::make_pair(st.st_dev, st.st_ino), ASCIIfile);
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
    for (const auto &row : tileNames) {
        for (const auto &tile : row) check(tile);
    }
    for (const auto &output : index_names) check(output);
}
