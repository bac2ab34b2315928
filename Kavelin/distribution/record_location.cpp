// Locating point records in tile units with the tests of record_tests.h:
// the steps of each axis of an input's span, found once per input from the
// tiling rule's own expression, the span test that lets most records go
// straight to an open tile, and the near-edge test that marks the records
// with buffer copies.
#include "distribution/record_location.h"

#include "distribution/record_tests.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "plan/plan.h"

namespace {

constexpr int64_t kFirstKey = std::numeric_limits<int32_t>::min();
constexpr int64_t kPastKeys = int64_t{std::numeric_limits<int32_t>::max()} + 1;
// Buckets of an axis at most, for each of its columns (rows).
constexpr uint64_t kBucketsPerCell = 8;

// The position in tile units, on `axis`, of a record whose stored value
// there has key `key`: the very operations of Locator::units.
double units_at(const Locator &locate, unsigned axis, int32_t flip, int64_t key) {
    const int32_t stored = static_cast<int32_t>(key) ^ flip;
    unsigned char record[8] = {};
    memcpy(record + 4 * axis, &stored, sizeof stored);
    return locate.units(locate.real(record))[axis];
}

// The least key whose position `holds` (false below some key, true from it
// on), or kPastKeys when no key's does.
template <typename Holds>
int64_t first_key(const Locator &locate, unsigned axis, int32_t flip, Holds &&holds) {
    int64_t low = kFirstKey;
    int64_t high = kPastKeys;
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (holds(units_at(locate, axis, flip, mid)))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// The buckets of an axis whose cells are set: each bucket's first key lies
// in the cell it names.
void fill_buckets(AxisSteps &a) {
    const size_t cells = a.cells.size();
    while (((a.width - 1) >> a.shift) >= kBucketsPerCell * cells) ++a.shift;
    a.buckets.resize(static_cast<size_t>((a.width - 1) >> a.shift) + 1);
    uint32_t k = 0;
    for (size_t b = 0; b < a.buckets.size(); ++b) {
        const int64_t key = a.low + static_cast<int64_t>(static_cast<uint64_t>(b) << a.shift);
        while (key >= a.cells[k].end) ++k;
        a.buckets[b] = k;
    }
}

}  // namespace

AxisSteps axis_steps(const Locator &locate, unsigned axis, unsigned first, unsigned count,
                     unsigned grid_count, double bb, bool copies) {
    AxisSteps a;
    // The position falls as the stored value grows when the scale is
    // negative: the key is then the complement, which grows with it.
    a.flip = std::signbit(locate.scale[axis]) ? -1 : 0;
    const int32_t flip = a.flip;
    // The rule's span test and tile: first <= u < first + count, the tile
    // the truncation of u.
    auto from_cell = [&](unsigned cell) {
        const double edge = static_cast<double>(cell);
        return first_key(locate, axis, flip, [edge](double u) { return u >= edge; });
    };
    a.low = from_cell(first);
    a.cells.resize(count);
    for (unsigned k = 0; k < count; ++k) {
        const unsigned cell = first + k;
        AxisCell &c = a.cells[k];
        c.end = from_cell(cell + 1);
        c.below = std::numeric_limits<int64_t>::min();
        c.from = std::numeric_limits<int64_t>::max();
        if (!copies) continue;
        // The buffer tests of for_each_copy: u - cell < bb towards the low
        // edge, (cell + 1) - u < bb towards the high one.
        const double low_edge = static_cast<double>(cell);
        const double high_edge = static_cast<double>(cell + 1);
        if (cell != 0)
            c.below = first_key(locate, axis, flip, [&](double u) { return !(u - low_edge < bb); });
        if (cell + 1 < grid_count)
            c.from = first_key(locate, axis, flip, [&](double u) { return high_edge - u < bb; });
    }
    const int64_t high = count > 0 ? a.cells.back().end : a.low;
    a.width = static_cast<uint64_t>(high - a.low);
    if (a.width > 0) fill_buckets(a);
    return a;
}

LocateJob locate_job(const Locator &locate, const SpanGrid &span, const TileGrid *grid, double bb,
                     size_t record_length, unsigned return_mask) {
    LocateJob job;
    job.locate = locate;
    job.span = span;
    job.grid = grid;
    job.record_length = record_length;
    job.bb = bb;
    job.copies = bb > 0;
    job.return_mask = return_mask;
    job.columns = axis_steps(locate, 0, span.col_min, span.cols, grid->Cols, bb, job.copies);
    job.rows = axis_steps(locate, 1, span.row_min, span.rows, grid->Rows, bb, job.copies);
    return job;
}

namespace {

// Codes of `count` records of Length bytes (0: the job's record length).
template <size_t Length>
void locate_as(const LocateJob &job, const unsigned char *records, size_t count, int32_t *codes) {
    const size_t length = Length != 0 ? Length : job.record_length;
    for (size_t n = 0; n < count; ++n) {
        const RecordSteps s = record_steps(job, records + n * length);
        const int32_t code =
            static_cast<int32_t>(span_slot_of(job.span, s) * 2u) | (s.near_an_edge() ? 1 : 0);
        codes[n] = s.in_span() ? code : kOffSpan;
    }
}

}  // namespace

Locator make_locator(const LAS12Header *ph, const TileGrid &grid, double TileSize) {
    return Locator{{ph->XScaleFactor, ph->YScaleFactor},
                   {ph->XOffset, ph->YOffset},
                   {grid.XMin, grid.YMin},
                   {TileSize, TileSize},
                   ph->ZScaleFactor,
                   ph->ZOffset};
}

void locate_records(const LocateJob &job, const unsigned char *records, size_t count,
                    int32_t *codes) {
    with_record_length(job.record_length, [&](auto length) {
        locate_as<decltype(length)::value>(job, records, count, codes);
    });
}
