// The tile grid over the merged extent and the position-to-tile rule.
#include "plan/tile_grid.h"

#include <cmath>

#include "base/base.h"
#include "plan/command_line.h"

// A count of rows or columns, refused unless it is 1 to 65535.
static RunStatus grid_count(double extent, double TileSize, const char *what, const Tile *pTile,
                            uint16_t *counted) {
    // Rounding up gives a partly covered last tile its own row or column: an extent of 250 with
    // tiles of 100 counts 3.
    const double count = std::ceil(extent / TileSize);
    // The test is negated so that a NaN count is refused too, and it comes before the cast because
    // converting a double outside the range of uint16_t is undefined. An extent of zero counts 0
    // and is refused.
    if (!(count >= 1.0 && count <= 65535.0)) {
        return RunStatus::failure(
            "\nThe tile grid from (%.2f, %.2f) to (%.2f, %.2f) would have %.0f %s; a grid "
            "needs 1 to 65535 rows and columns\n",
            pTile->XMin, pTile->YMin, pTile->XMax, pTile->YMax, count, what);
    }
    *counted = static_cast<uint16_t>(count);
    return {};
}

RunStatus lay_tile_grid(const LAS12Header *merged, const Flags *FlagInit, double resolution,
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
        // Floor plus one, unlike ceil, moves a maximum that is already a multiple of res one step
        // further: with res 10, both 120 and 127 become 130.
        pTile->XMax = (std::floor(MaxX / res) + 1) * res;
        pTile->YMax = (std::floor(MaxY / res) + 1) * res;
    } else if (widen && !snap) {
        pTile->XMin = MinX - b;
        pTile->YMin = MinY - b;
        pTile->XMax = MaxX + b;
        pTile->YMax = MaxY + b;
    } else if (widen && snap) {
        // The buffer goes on before the snap, so the edges stay multiples of res: with b 5 and res
        // 10, a MinX of 103 becomes 98, then 90.
        pTile->XMin = std::floor((MinX - b) / res) * res;
        pTile->YMin = std::floor((MinY - b) / res) * res;
        pTile->XMax = (std::floor((MaxX + b) / res) + 1) * res;
        pTile->YMax = (std::floor((MaxY + b) / res) + 1) * res;
    }
    RunStatus rows = grid_count(pTile->YMax - pTile->YMin, TileSize, "rows", pTile, &pTile->Rows);
    if (rows.failed()) return rows;
    return grid_count(pTile->XMax - pTile->XMin, TileSize, "columns", pTile, &pTile->Cols);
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
