// Per-tile statistics of the records written to each tile file.
#include <limits>
#include <new>

#include "Kavelin.h"

std::vector<std::vector<TileStruct>> _tileInfo;

void initializeTileStructure(uint16_t rows, uint16_t cols) {
    // The extremes start beyond every coordinate, so that a tile's first
    // record sets all six whatever its values (a start of 1e13 would stay
    // in place under records that all lie beyond it).
    const double inf = std::numeric_limits<double>::infinity();
    const TileStruct initial{0, inf, inf, inf, -inf, -inf, -inf, {0, 0, 0, 0, 0}, 0};
    try {
        _tileInfo.assign(rows, {});
    } catch (const std::bad_alloc &) {
        fail_run("\nFailed to allocate memory for vector of pointers to rows of tile structure\n");
    }
    for (auto &row : _tileInfo) {
        try {
            row.assign(cols, initial);
        } catch (const std::bad_alloc &) {
            fail_run(
                "\nFailed to allocate memory for vector of pointers to columns of tile "
                "structure\n");
        }
    }
}

void update_tileInfo(const ReturnStruct *p, uint16_t i, uint16_t j, const LAS12Header *ph) {
    TileStruct &t = _tileInfo[i][j];
    t.nPts += 1;
    const double X = p->X * ph->XScaleFactor + ph->XOffset;
    if (X > t.Xmax) t.Xmax = X;
    if (X < t.Xmin) t.Xmin = X;
    const double Y = p->Y * ph->YScaleFactor + ph->YOffset;
    if (Y > t.Ymax) t.Ymax = Y;
    if (Y < t.Ymin) t.Ymin = Y;
    const double Z = p->Z * ph->ZScaleFactor + ph->ZOffset;
    if (Z > t.Zmax) t.Zmax = Z;
    if (Z < t.Zmin) t.Zmin = Z;
    const int k = p->bitfield & 7;
    if (k >= 1 && k <= 5) t.Ret[k - 1] += 1;
    t.tmpNPts += 1;
}
