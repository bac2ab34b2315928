// The tile grid over the merged extent and the position-to-tile rule.
#include "plan/tile_grid.h"

#include <cmath>

#include "base/base.h"
#include "plan/command_line.h"

// A count of rows or columns, refused unless it is 1 to 65535.
static RunStatus grid_count(double extent, double TileSize, const char *what, const TileGrid *grid,
                            uint16_t *counted) {
    const double count = std::ceil(extent / TileSize);
    if (!(count >= 1.0 && count <= 65535.0)) {
        return RunStatus::failure(
            "\nThe tile grid from (%.2f, %.2f) to (%.2f, %.2f) would have %.0f %s; a grid "
            "needs 1 to 65535 rows and columns\n",
            grid->XMin, grid->YMin, grid->XMax, grid->YMax, count, what);
    }
    *counted = static_cast<uint16_t>(count);
    return {};
}

RunStatus lay_tile_grid(const LAS12Header *merged, const TilingOptions &options, TileGrid *grid) {
    const double TileSize = options.tile_size;
    const double MinX = merged->MinX;
    const double MaxX = merged->MaxX;
    const double MinY = merged->MinY;
    const double MaxY = merged->MaxY;
    const bool snap = options.snaps();
    const bool widen = options.widens();
    const double b = options.buffer;
    const double res = options.resolution;

    grid->XMin = MinX;
    grid->YMin = MinY;
    grid->XMax = MaxX;
    grid->YMax = MaxY;
    if (snap && !widen) {
        grid->XMin = std::floor(MinX / res) * res;
        grid->YMin = std::floor(MinY / res) * res;
        grid->XMax = (std::floor(MaxX / res) + 1) * res;
        grid->YMax = (std::floor(MaxY / res) + 1) * res;
    } else if (widen && !snap) {
        grid->XMin = MinX - b;
        grid->YMin = MinY - b;
        grid->XMax = MaxX + b;
        grid->YMax = MaxY + b;
    } else if (widen && snap) {
        grid->XMin = std::floor((MinX - b) / res) * res;
        grid->YMin = std::floor((MinY - b) / res) * res;
        grid->XMax = (std::floor((MaxX + b) / res) + 1) * res;
        grid->YMax = (std::floor((MaxY + b) / res) + 1) * res;
    }
    RunStatus rows = grid_count(grid->YMax - grid->YMin, TileSize, "rows", grid, &grid->Rows);
    if (rows.failed()) return rows;
    return grid_count(grid->XMax - grid->XMin, TileSize, "columns", grid, &grid->Cols);
}

bool tile_index(double units, uint16_t count, uint16_t *index) {
    if (!(units >= 0.0)) return false;  // negative, or not a number
    const double whole = std::floor(units);
    if (whole < count) {
        *index = static_cast<uint16_t>(whole);
        return true;
    }
    // With a count of 3, 2.7 and 3.0 both give index 2, while 3.1 is refused.
    if (units == count) {  // exactly on the grid's north or east edge
        *index = static_cast<uint16_t>(count - 1);
        return true;
    }
    return false;
}
