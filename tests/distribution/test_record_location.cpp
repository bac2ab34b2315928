// Locating records in the records' own integers: the code that
// locate_records gives every record, and the tiles that gather_records sends
// it to, must be those of the tiling rule worked in floating point (the
// position (X × scale + offset − grid minimum) ÷ tile size, its tile the
// floor, and the eight buffer tests), for every stored value: on each side of
// every place where a column, a row or a buffer test changes, at the ends of
// the stored range and at random, for scales positive, negative, tiny, huge
// and zero, negative coordinates, spans at the far corner of the largest
// grid, and buffers up to half a tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "distribution/record_gather.h"
#include "distribution/record_location.h"
#include "distribution/record_tests.h"

namespace {

struct AxisCase {
    double scale;
    double offset;
    double grid_min;
};

struct LocateCase {
    const char *label;
    AxisCase x;
    AxisCase y;
    double tile;
    double buffer;  // in metres; 0: none
    uint16_t grid_cols;
    uint16_t grid_rows;
    SpanGrid span;
};

void PrintTo(const LocateCase &c, std::ostream *os) {
    *os << c.label;
}

// The rule's position of a stored value in tile units, worked out on its
// own for one axis.
double position(const AxisCase &a, double tile, int32_t stored) {
    const double real = static_cast<double>(stored) * a.scale + a.offset;
    return (real - a.grid_min) / tile;
}

// What the rule does with a record at stored (X, Y): whether it lies plainly
// inside the span, its tile and the neighbours its buffer copies go to, in the
// order of the eight tests.
struct RuleCase {
    bool in_span = false;
    uint32_t col = 0;
    uint32_t row = 0;
    std::vector<std::pair<uint32_t, uint32_t>> copies;  // (row, col)
    bool east = false;                                  // the tests that sent them
    bool west = false;
    bool north = false;
    bool south = false;
};

RuleCase by_the_rule(const LocateCase &c, int32_t X, int32_t Y) {
    RuleCase r;
    const double ux = position(c.x, c.tile, X);
    const double uy = position(c.y, c.tile, Y);
    const SpanGrid &s = c.span;
    r.in_span =
        ux >= s.col_min && ux < s.col_min + s.cols && uy >= s.row_min && uy < s.row_min + s.rows;
    if (!r.in_span) return r;
    r.col = static_cast<uint32_t>(std::floor(ux));
    r.row = static_cast<uint32_t>(std::floor(uy));
    if (c.buffer == 0) return r;
    const double bb = c.buffer / c.tile;
    const uint32_t i = r.row;
    const uint32_t j = r.col;
    const double jd = static_cast<double>(j);
    const double id = static_cast<double>(i);
    const bool east = j + 1 < c.grid_cols && (jd + 1) - ux < bb;
    const bool west = j != 0 && ux - jd < bb;
    const bool north = i + 1 < c.grid_rows && (id + 1) - uy < bb;
    const bool south = i != 0 && uy - id < bb;
    r.east = east;
    r.west = west;
    r.north = north;
    r.south = south;
    if (east) r.copies.push_back({i, j + 1});
    if (west) r.copies.push_back({i, j - 1});
    if (north) r.copies.push_back({i + 1, j});
    if (south) r.copies.push_back({i - 1, j});
    if (east && north) r.copies.push_back({i + 1, j + 1});
    if (west && north) r.copies.push_back({i + 1, j - 1});
    if (east && south) r.copies.push_back({i - 1, j + 1});
    if (west && south) r.copies.push_back({i - 1, j - 1});
    return r;
}

LocateJob job_of(const LocateCase &c, TileGrid &grid) {
    grid = TileGrid{c.grid_rows, c.grid_cols, c.x.grid_min, c.y.grid_min, 0, 0};
    const Locator locate{{c.x.scale, c.y.scale},
                         {c.x.offset, c.y.offset},
                         {c.x.grid_min, c.y.grid_min},
                         {c.tile, c.tile},
                         1.0,
                         0.0};
    return locate_job(locate, c.span, &grid, c.buffer / c.tile, 20, 7);
}

// Stored values to try on one axis: each side of every place where the
// rule's column (row) or a buffer test changes, found from the real
// coordinates of the span's edges and buffer lines (with a margin of the
// steps that rounding can move them by), the ends of the stored range, and
// values spread at random over the span and beyond it. (The thresholds of
// the steps themselves are tried too, one step either side.)
std::vector<int32_t> values_to_try(const AxisCase &a, double tile, unsigned first, unsigned count,
                                   double buffer, uint64_t seed) {
    std::vector<double> lines;
    for (unsigned k = 0; k <= count; ++k) {
        const double edge = a.grid_min + (first + k) * tile;
        lines.push_back(edge);
        if (buffer > 0) {
            lines.push_back(edge - buffer);
            lines.push_back(edge + buffer);
        }
    }
    std::vector<int32_t> values = {
        std::numeric_limits<int32_t>::min(),     std::numeric_limits<int32_t>::min() + 1, -1, 0, 1,
        std::numeric_limits<int32_t>::max() - 1, std::numeric_limits<int32_t>::max()};
    auto add = [&](double stored) {
        if (std::isfinite(stored) && stored >= std::numeric_limits<int32_t>::min() &&
            stored <= std::numeric_limits<int32_t>::max())
            values.push_back(static_cast<int32_t>(stored));
    };
    if (a.scale != 0) {
        for (const double line : lines) {
            const double stored = std::round((line - a.offset) / a.scale);
            // Rounding moves a line by some units in the last place of the
            // coordinates, which is this many stored steps.
            const double ulp = std::nextafter(std::fabs(line) + std::fabs(a.offset), INFINITY) -
                               (std::fabs(line) + std::fabs(a.offset));
            const double margin = std::min(std::ceil(4 * ulp / std::fabs(a.scale)) + 2, 2000.0);
            for (double d = -margin; d <= margin; ++d) add(stored + d);
        }
    }
    uint64_t state = seed;
    const double low = std::min(lines.front(), lines.back());
    const double high = std::max(lines.front(), lines.back());
    for (int k = 0; k < 2000; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double t = static_cast<double>(state >> 11) / 9007199254740992.0;
        const double real = low - tile + t * (high - low + 2 * tile);
        add(a.scale != 0 ? (real - a.offset) / a.scale : real);
    }
    return values;
}

const std::vector<LocateCase> kCases = {
    {"centimetres_near_the_origin_of_a_survey",
     {0.01, 500000, 499967.5},
     {0.01, 4000000, 3999967.5},
     250,
     12.5,
     17,
     17,
     {3, 4, 5, 6}},
    {"millimetres_without_buffer", {0.001, 0, 100}, {0.001, 0, 200}, 50, 0, 40, 30, {2, 1, 7, 9}},
    {"negative_coordinates",
     {0.01, -300000, -300421.37},
     {0.001, -2500000.5, -2500100},
     100,
     10,
     12,
     9,
     {0, 0, 9, 12}},
    {"negative_scales", {-0.01, 1000, 0}, {-0.25, 0, -5000}, 25, 2.5, 200, 400, {20, 10, 7, 8}},
    // Many stored values give one coordinate: a step is a hundredth of a
    // unit in the last place of the offset.
    {"tiny_scale_and_large_offset",
     {1e-12, 1e6, 1e6 - 0.002},
     {1e-7, 4e6, 4e6 - 150},
     0.001,
     0.00025,
     5,
     300,
     {0, 0, 4, 5}},
    // A stored step is three tiles, or a thousand.
    {"steps_longer_than_a_tile",
     {0.3, 0, 0},
     {100, 12345, 12345 - 200.05},
     0.1,
     0.05,
     1000,
     65535,
     {1995, 30, 10, 20}},
    {"far_corner_of_the_largest_grid",
     {0.01, 0, 0},
     {0.01, 0, 0},
     0.01,
     0.005,
     65535,
     65535,
     {65526, 65525, 9, 10}},
    {"lines_on_whole_stored_values",
     {0.25, 0, 0},
     {0.5, 8, 8},
     1,
     0.25,
     2000,
     2000,
     {990, 995, 10, 10}},
    // A buffer of one stored step in tiles of 250,000: too many thresholds
    // for a bucket each.
    {"buffer_of_one_stored_step", {0.001, 0, 0}, {0.001, 0, 0}, 250, 0.001, 20, 20, {2, 3, 6, 6}},
    {"half_a_tile_of_buffer", {0.01, 0, 0}, {0.01, 0, 0}, 10, 5, 100, 100, {0, 0, 5, 5}},
    // More tiles than a byte counts: slots up to 899 in the gathered runs.
    {"span_of_900_tiles", {0.01, 0, 0}, {0.01, 0, 0}, 10, 1, 100, 100, {10, 20, 30, 30}},
    // Wider than the tool takes: a record may lie near both edges of a tile.
    {"more_than_half_a_tile_of_buffer", {0.01, 0, 0}, {0.01, 0, 0}, 10, 7, 100, 100, {0, 0, 5, 5}},
    {"zero_scale", {0, 105, 0}, {0, -0.0, 0}, 100, 10, 3, 3, {0, 1, 2, 2}},
};

// A stored value in the middle of the span on one axis (any value when the
// scale is zero).
int32_t middle_of(const AxisCase &a, double tile, unsigned first, unsigned count) {
    if (a.scale == 0) return 0;
    const double real = a.grid_min + (first + count / 2.0 + 0.37) * tile;
    return static_cast<int32_t>(std::round((real - a.offset) / a.scale));
}

// The stored values on each side of every threshold of an axis's steps.
void add_thresholds(const AxisSteps &a, std::vector<int32_t> &values) {
    auto add = [&](int64_t key) {
        for (const int64_t k : {key - 1, key}) {
            if (k >= std::numeric_limits<int32_t>::min() &&
                k <= std::numeric_limits<int32_t>::max())
                values.push_back(static_cast<int32_t>(k) ^ a.flip);
        }
    };
    add(a.low);
    for (const AxisCell &cell : a.cells) {
        add(cell.end);
        // (A test that never holds has a threshold beyond every key.)
        if (cell.below != std::numeric_limits<int64_t>::min()) add(cell.below);
        if (cell.from != std::numeric_limits<int64_t>::max()) add(cell.from);
    }
}

// Records of 20 bytes: every value tried on each axis with the other axis
// in the middle of the span, and the values of both axes paired.
std::vector<unsigned char> records_to_try(const LocateCase &c, const LocateJob &job) {
    std::vector<int32_t> xs = values_to_try(c.x, c.tile, c.span.col_min, c.span.cols, c.buffer, 1);
    std::vector<int32_t> ys = values_to_try(c.y, c.tile, c.span.row_min, c.span.rows, c.buffer, 2);
    add_thresholds(job.columns, xs);
    add_thresholds(job.rows, ys);
    const int32_t x_mid = middle_of(c.x, c.tile, c.span.col_min, c.span.cols);
    const int32_t y_mid = middle_of(c.y, c.tile, c.span.row_min, c.span.rows);
    std::vector<unsigned char> records;
    auto add = [&](int32_t X, int32_t Y) {
        unsigned char r[20] = {};
        memcpy(r, &X, 4);
        memcpy(r + 4, &Y, 4);
        records.insert(records.end(), r, r + 20);
    };
    for (const int32_t X : xs) add(X, y_mid);
    for (const int32_t Y : ys) add(x_mid, Y);
    for (size_t k = 0; k < xs.size(); ++k) add(xs[k], ys[(k * 7919) % ys.size()]);
    return records;
}

std::string at(const unsigned char *record) {
    int32_t XY[2];
    memcpy(XY, record, sizeof XY);
    return "X " + std::to_string(XY[0]) + ", Y " + std::to_string(XY[1]);
}

uint32_t slot_of(const LocateCase &c, uint32_t row, uint32_t col) {
    return (row - c.span.row_min) * c.span.cols + (col - c.span.col_min);
}

// The code a record the rule places in the span gets: its slot, the edges
// its copies cross, and whether the record loop must work them by the rule
// (a copy's tile is not in the span, or both edges of an axis are near).
int32_t code_of(const LocateCase &c, const RuleCase &r) {
    int32_t flags = 0;
    if (r.east || r.west) flags |= kCodeNearX | (r.east ? kCodeEast : 0);
    if (r.north || r.south) flags |= kCodeNearY | (r.north ? kCodeNorth : 0);
    bool by_rule = (r.east && r.west) || (r.north && r.south);
    const SpanGrid &s = c.span;
    for (const auto &[row, col] : r.copies) {
        by_rule = by_rule || row < s.row_min || row >= s.row_min + s.rows || col < s.col_min ||
                  col >= s.col_min + s.cols;
    }
    if (by_rule) flags |= kCodeCopiesByRule;
    return static_cast<int32_t>(slot_of(c, r.row, r.col) << kCodeFlags) | flags;
}

class Locating : public ::testing::TestWithParam<LocateCase> {};

TEST_P(Locating, CodesAreTheRulesForEveryStoredValue) {
    const LocateCase &c = GetParam();
    TileGrid grid{};
    const LocateJob job = job_of(c, grid);
    const std::vector<unsigned char> records = records_to_try(c, job);
    const size_t count = records.size() / 20;
    std::vector<int32_t> codes(count);
    locate_records(job, records.data(), count, codes.data());
    size_t wrong = 0;
    size_t in_span = 0;
    size_t near = 0;
    for (size_t n = 0; n < count && wrong < 10; ++n) {
        const unsigned char *record = &records[n * 20];
        int32_t XY[2];
        memcpy(XY, record, sizeof XY);
        const RuleCase r = by_the_rule(c, XY[0], XY[1]);
        int32_t expected = kOffSpan;
        if (r.in_span) {
            expected = code_of(c, r);
            ++in_span;
            near += r.copies.empty() ? 0 : 1;
        }
        if (codes[n] != expected) {
            ++wrong;
            ADD_FAILURE() << at(record) << ": code " << codes[n] << ", the rule's " << expected;
        }
    }
    // The values tried reach into the span, and with a buffer near its edges.
    EXPECT_GT(in_span, 20u);
    if (c.buffer > 0) {
        EXPECT_GT(near, 0u);
    }
}

// A record alone in a block is gathered into its tile's run and the runs of
// the tiles its buffer copies go to, in the order of the eight tests, unless
// its tile or a copy's is not in the span: then it is left to the loop. With
// a buffer wider than half a tile every record is left to the loop.
TEST_P(Locating, GatheredRecordGoesWhereTheRuleSendsIt) {
    const LocateCase &c = GetParam();
    const bool gathers = c.buffer <= c.tile / 2;
    TileGrid grid{};
    const LocateJob job = job_of(c, grid);
    const std::vector<unsigned char> records = records_to_try(c, job);
    ASSERT_LE(static_cast<size_t>(c.span.rows) * c.span.cols, kMostSpanTilesAtOnce);
    GatheredBlock g;
    size_t wrong = 0;
    for (size_t n = 0; n < records.size() / 20 && wrong < 10; ++n) {
        const unsigned char *record = &records[n * 20];
        int32_t XY[2];
        memcpy(XY, record, sizeof XY);
        const RuleCase r = by_the_rule(c, XY[0], XY[1]);
        bool inside = r.in_span && gathers;
        std::vector<uint32_t> slots;
        if (inside) slots.push_back(slot_of(c, r.row, r.col));
        for (const auto &[row, col] : r.copies) {
            if (row < c.span.row_min || row >= c.span.row_min + c.span.rows ||
                col < c.span.col_min || col >= c.span.col_min + c.span.cols)
                inside = false;
            else
                slots.push_back(slot_of(c, row, col));
        }
        gather_records(job, record, 1, g);
        std::vector<uint32_t> got;
        if (g.records == 1) {
            for (PackedTargets p = g.targets[0], k = 0; k < 4 && (p & kNoTarget) != kNoTarget;
                 p >>= kTargetBits, ++k)
                got.push_back(static_cast<uint32_t>(p & kNoTarget));
        }
        const std::vector<uint32_t> expected = inside ? slots : std::vector<uint32_t>{};
        if (got != expected || g.records != (inside ? 1u : 0u)) {
            ++wrong;
            ADD_FAILURE() << at(record) << ": gathered " << g.records << " into "
                          << ::testing::PrintToString(got) << ", the rule's "
                          << ::testing::PrintToString(expected);
        }
        const size_t span_slots = gathers ? static_cast<size_t>(c.span.rows) * c.span.cols : 0;
        for (size_t s = 0; s < span_slots; ++s) {
            const uint32_t runs = static_cast<uint32_t>(
                std::count(expected.begin(), expected.end(), static_cast<uint32_t>(s)));
            if (g.count(s) != runs || g.stats[s].records != runs) {
                ++wrong;
                ADD_FAILURE() << at(record) << ", slot " << s << ": run of " << g.count(s)
                              << " records, statistics of " << g.stats[s].records << ", not "
                              << runs;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RecordLocation, Locating, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LocateCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
