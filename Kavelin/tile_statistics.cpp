// Per-tile statistics of the records written to each tile file, kept only
// for the tiles that a run reaches.
#include <limits>
#include <new>

#include "Kavelin.h"

TileInfoMap _tileInfo;

namespace {

// The extremes start beyond every coordinate, so that a tile's first record
// sets all six whatever its values (a start of 1e13 would stay in place under
// records that all lie beyond it).
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr TileStruct kInitial{0, kInf, kInf, kInf, -kInf, -kInf, -kInf, {0, 0, 0, 0, 0}, 0};

}  // namespace

void initializeTileStructure(uint16_t rows, uint16_t cols) {
    // Every tile of a rows x cols grid starts unreached, with the initial
    // values that reach_tile gives it when a record first comes its way.
    (void)rows;
    (void)cols;
    _tileInfo.clear();
}

TileStruct &reach_tile(uint16_t row, uint16_t col) {
    try {
        return _tileInfo.try_emplace(tile_key(row, col), kInitial).first->second;
    } catch (const std::bad_alloc &) {
        fail_run("\nFailed to allocate memory for element at tile structure row %u, column %u\n",
                 static_cast<unsigned>(row), static_cast<unsigned>(col));
    }
}

void enter_tile_count(uint32_t key, uint32_t nPts) {
    reach_tile(key_row(key), key_col(key)).nPts = nPts;
}

const TileStruct *find_tile(uint16_t row, uint16_t col) {
    const auto found = _tileInfo.find(tile_key(row, col));
    return found == _tileInfo.end() ? nullptr : &found->second;
}

void update_tileInfo(const ReturnStruct *p, uint16_t i, uint16_t j, const LAS12Header *ph) {
    TileStruct &t = reach_tile(i, j);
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
