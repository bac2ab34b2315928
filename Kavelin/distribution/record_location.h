// Locating point records in tile units, for the distribution: a record's
// real coordinates, its position in tile units, whether its tile lies in the
// input's span, and which neighbours within the buffer receive a copy. The
// tiling rule is worked in floating point (Locator) once per input, into the
// steps of the span's columns and rows in the records' stored integers
// (AxisSteps), by which locate_records and gather_records then place every
// record; the record loop works the rule itself for the records that leave
// the span and for the buffer copies it makes.
//
// Every function here is pure: it reads the records and its arguments and
// writes only what it returns or the codes it is handed, so any thread may
// call it on records it owns.
#ifndef KAVELIN_RECORD_LOCATION_H
#define KAVELIN_RECORD_LOCATION_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "las/las.h"
#include "plan/plan.h"

// A pair of doubles, X then Y, worked on in one go and each exactly as on
// its own.
using XYPair = double __attribute__((vector_size(16)));
using XYStored = int32_t __attribute__((vector_size(8)));
using XYMask = int64_t __attribute__((vector_size(16)));  // a comparison of two pairs

// The stored X and Y of a record, as doubles.
inline XYPair stored_xy(const unsigned char *record) {
#if defined(__SSE2__)
    return std::bit_cast<XYPair>(
        _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i_u *>(record))));
#else
    XYStored stored;
    memcpy(&stored, record, sizeof stored);
    return __builtin_convertvector(stored, XYPair);
#endif
}

// The lanes in which a comparison holds: bit 0 for X, bit 1 for Y.
inline int lanes(XYMask m) {
#if defined(__SSE2__)
    return _mm_movemask_pd(std::bit_cast<__m128d>(m));
#else
    return (m[0] != 0 ? 1 : 0) | (m[1] != 0 ? 2 : 0);
#endif
}

// Real coordinates and positions in tile units of the records of one input:
// X × XScaleFactor + XOffset, and (X − XMin) ÷ TileSize; Y likewise.
struct Locator {
    XYPair scale;
    XYPair offset;
    XYPair origin;
    XYPair size;
    double ZScale;
    double ZOffset;

    XYPair real(const unsigned char *record) const {
        return stored_xy(record) * scale + offset;
    }
    XYPair units(XYPair xy) const {
        return (xy - origin) / size;
    }
    double Z(const unsigned char *record) const {
        int32_t stored;
        memcpy(&stored, record + offsetof(ReturnStruct, Z), sizeof stored);
        return stored * ZScale + ZOffset;
    }
};

Locator make_locator(const LAS12Header *ph, const TileGrid &grid, double TileSize);

// The rectangle of tiles an input's header reaches (its span), as the
// record loop addresses its open tiles: row-major from (row_min, col_min).
struct SpanGrid {
    unsigned row_min = 0;
    unsigned col_min = 0;
    unsigned rows = 0;
    unsigned cols = 0;
};

// One axis of an input's span in the records' own integers: the stored X (or
// Y) at which the span's column (row) changes, and within each column the
// stored values that lie closer than the buffer to one of its edges, each
// found once by evaluating the tiling rule's own floating-point expression
// (Locator::units), so that a record is placed by integer comparisons
// exactly where the rule places it. The rule's position grows with the
// stored value when the scale is positive and falls when it is negative; the
// steps are kept over a key that grows with the position either way: the
// stored value itself, or its complement (~value) for a negative scale.
//
// The step of a key is a code: its column's index (for Y, its row's index
// times the span's columns, so that a record's slot in the span is the sum
// of its two codes' indices) in the low 24 bits, with kNearLow or kNearHigh
// when it lies closer than the buffer to the low or high edge of its column
// that a copy crosses, and kCopyOut too when the copy's tile is not in the
// span; kOffAxis when the key lies outside the span. The keys of the span
// (and one more, which every key outside it is taken to) are cut into at most
// kAxisBuckets buckets of 2^shift keys: a bucket without a threshold inside
// gives the code of its keys, one with a threshold inside is marked kCrowded
// and its keys are looked up in the cells.
constexpr uint32_t kStepIndex = 0xFFFFFFu;
constexpr uint32_t kNearLow = 1u << 24;
constexpr uint32_t kNearHigh = 1u << 25;
constexpr uint32_t kNearEdge = kNearLow | kNearHigh;
constexpr uint32_t kCopyOut = 1u << 26;
constexpr uint32_t kCrowded = 1u << 30;
constexpr uint32_t kOffAxis = 1u << 31;
constexpr size_t kAxisBuckets = 1024;

// The most tiles of a span that an input's pass handles all at once: their
// files opened at its start, its blocks gathered into runs per tile by the
// helpers. A wider span (-x lets an input reach any number of tiles) has
// its tiles opened as its records first reach them, and its blocks located
// by the record loop, so that memory and open files follow the tiles
// reached, not the span's area.
constexpr uint64_t kMostSpanTilesAtOnce = 1024;

struct AxisCell {
    int64_t end;    // the first key beyond the column
    int64_t below;  // keys below it lie closer than the buffer to the column's low edge
    int64_t from;   // keys from it on lie closer than the buffer to its high edge
};
struct AxisSteps {
    int32_t flip = 0;     // the key of stored value v is v ^ flip: 0, or -1 for a negative scale
    int64_t low = 0;      // the first key of the span
    uint64_t width = 0;   // keys in the span
    uint32_t stride = 1;  // the index of a column in its codes: its place times stride
    std::vector<AxisCell> cells;  // per column (row) of the span, from the lowest
    // The lookup, in 32 bits: a key counted from the span's first is
    // (stored ^ bias) - first, taken to at most `last` (the bucket beyond the
    // span when the span leaves keys out), and its bucket is that >> shift.
    uint32_t bias = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    unsigned shift = 0;
    std::vector<uint32_t>
        buckets;  // the code of each bucket of keys from `low`, and the one beyond
};

// The code of key `key` from the cells of `a`: the step of a key in a
// crowded bucket, or of any key.
uint32_t crowded_step(const AxisSteps &a, int64_t key);

// The steps of the span's `count` columns (rows) from grid column (row)
// `first`, on `axis` (0: X, 1: Y) of a grid of `grid_count` of them, their
// indices `stride` apart. With `copies`, a column's near-edge keys are those
// whose records the buffer copies into the neighbouring tile (the tests of
// for_each_copy, `bb` the buffer in tile units): none towards the grid's
// outer edges. A span of more than kStepIndex tiles has no steps: every key
// lies off it.
AxisSteps axis_steps(const Locator &locate, unsigned axis, unsigned first, unsigned count,
                     unsigned grid_count, double bb, bool copies, uint32_t stride);

// What locating a block of records needs: the input's locator, its span and
// the span's steps on both axes, the record length and the buffer in tile
// units (and, to gather records with their buffer copies, the grid).
struct LocateJob {
    Locator locate{};
    SpanGrid span{};
    AxisSteps columns;  // X
    AxisSteps rows;     // Y
    const TileGrid *grid = nullptr;
    size_t record_length = 0;
    double bb = 0;             // Tile_Buffer ÷ TileSize
    bool copies = false;       // there is a buffer: records near an edge are marked
    unsigned return_mask = 7;  // the return number's bits of byte 14 (LasLayout::return_mask)
};

// The job of locating the records of an input with locator `locate` over
// `span` of `grid`, with a buffer of `bb` tile units (0: none).
LocateJob locate_job(const Locator &locate, const SpanGrid &span, const TileGrid *grid, double bb,
                     size_t record_length, unsigned return_mask);

// The code of one located record: kOffSpan for a record whose tile is not in
// the span or that does not lie plainly inside it (the record loop locates it
// again in full); otherwise its tile's index in the span, shifted left by
// kCodeFlags, with the edges of its tile that it lies closer than the buffer
// to and that another tile of the grid borders: at most one across X (east
// or west) and one across Y (north or south), whose copies go to the
// neighbours across each and, with both, to the one across the corner. With
// kCodeCopiesByRule a copy's tile is not in the span, or the record lies
// near both edges of an axis: the record loop then works its copies by the
// rule (for_each_copy).
constexpr int32_t kOffSpan = -1;
constexpr int32_t kCodeNearX = 1;          // near an edge across X
constexpr int32_t kCodeNearY = 2;          // near an edge across Y
constexpr int32_t kCodeEast = 4;           // that X edge is the east one, not the west one
constexpr int32_t kCodeNorth = 8;          // that Y edge is the north one, not the south one
constexpr int32_t kCodeCopiesByRule = 16;  // the copies are not the neighbours the bits name
constexpr unsigned kCodeFlags = 5;
inline uint32_t span_slot(int32_t code) {
    return static_cast<uint32_t>(code) >> kCodeFlags;
}
inline bool near_an_edge(int32_t code) {
    return (code & (kCodeNearX | kCodeNearY)) != 0;
}

// Writes the codes of `count` whole records at `records` to `codes`.
void locate_records(const LocateJob &job, const unsigned char *records, size_t count,
                    int32_t *codes);

// The neighbours of tile (i, j) that receive a copy of a record at (j_dbl,
// i_dbl) in tile units, in the order of the eight buffer tests: east, west,
// north, south, then north-east, north-west, south-east, south-west; `copy`
// is called with the row and column of each.
template <typename Copy>
[[gnu::always_inline]] inline void for_each_copy(const TileGrid &grid, uint32_t i, uint32_t j,
                                                 double i_dbl, double j_dbl, double bb,
                                                 Copy &&copy) {
    const bool east = j < grid.Cols - 1u && (j + 1) - j_dbl < bb;
    const bool west = j != 0 && j_dbl - j < bb;
    const bool north = i < grid.Rows - 1u && (i + 1) - i_dbl < bb;
    const bool south = i != 0 && i_dbl - i < bb;
    if (east) copy(i, j + 1);
    if (west) copy(i, j - 1);
    if (north) copy(i + 1, j);
    if (south) copy(i - 1, j);
    if (east && north) copy(i + 1, j + 1);
    if (west && north) copy(i + 1, j - 1);
    if (east && south) copy(i - 1, j + 1);
    if (west && south) copy(i - 1, j - 1);
}

#endif  // KAVELIN_RECORD_LOCATION_H
