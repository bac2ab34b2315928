// Locating point records in tile units with the tests of record_tests.h:
// the steps of each axis of an input's span, found once per input from the
// tiling rule's own expression, the span test that lets most records go
// straight to an open tile, and the near-edge test that marks the records
// with buffer copies.
#include "distribution/record_location.h"

#include "distribution/record_tests.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "plan/plan.h"

namespace {

constexpr int64_t kFirstKey = std::numeric_limits<int32_t>::min();
constexpr int64_t kPastKeys = int64_t{std::numeric_limits<int32_t>::max()} + 1;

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

// The code of the key `d` keys from the span's first (see AxisSteps).
uint32_t code_at(const AxisSteps &a, uint64_t d) {
    return d < a.width ? crowded_step(a, a.low + static_cast<int64_t>(d)) : kOffAxis;
}

// Every key, counted from the span's first, at which the code changes: the
// end of every column (the last one's is the span's end) and the near-edge
// thresholds inside each one; sorted.
std::vector<uint64_t> thresholds_of(const AxisSteps &a) {
    std::vector<uint64_t> t;
    int64_t start = a.low;
    for (const AxisCell &cell : a.cells) {
        for (const int64_t key : {cell.below, cell.from}) {
            if (key > start && key < cell.end) t.push_back(static_cast<uint64_t>(key - a.low));
        }
        t.push_back(static_cast<uint64_t>(cell.end - a.low));
        start = cell.end;
    }
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// The buckets of an axis whose cells are set: as few keys wide as keeps
// them within kAxisBuckets.
void fill_buckets(AxisSteps &a) {
    const std::vector<uint64_t> t = thresholds_of(a);
    a.shift = 0;
    while ((a.width >> a.shift) + 1 > kAxisBuckets) ++a.shift;
    a.buckets.resize(static_cast<size_t>(a.width >> a.shift) + 1);
    size_t next = 0;  // the first threshold not below the bucket's first key
    for (size_t b = 0; b < a.buckets.size(); ++b) {
        const uint64_t first = static_cast<uint64_t>(b) << a.shift;
        const uint64_t last =
            b + 1 < a.buckets.size() ? first + (uint64_t{1} << a.shift) - 1 : a.width;
        while (next < t.size() && t[next] <= first) ++next;
        const bool split = next < t.size() && t[next] <= last;
        a.buckets[b] = split ? kCrowded : code_at(a, first);
    }
    // Keys as unsigned values in the order of the signed ones.
    a.bias = static_cast<uint32_t>(a.flip) ^ 0x80000000u;
    a.first = static_cast<uint32_t>(static_cast<uint64_t>(a.low - kFirstKey));
    a.last = static_cast<uint32_t>(std::min<uint64_t>(a.width, UINT32_MAX));
}

}  // namespace

AxisSteps axis_steps(const Locator &locate, unsigned axis, unsigned first, unsigned count,
                     unsigned grid_count, double bb, bool copies, uint32_t stride) {
    AxisSteps a;
    a.stride = stride;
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
    fill_buckets(a);
    return a;
}

uint32_t crowded_step(const AxisSteps &a, int64_t key) {
    return cell_step(a, static_cast<int32_t>(key) ^ a.flip);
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
    // A span too large for the codes is left to the record loop, record by
    // record.
    const bool coded = static_cast<uint64_t>(span.rows) * span.cols <= kStepIndex;
    job.columns =
        axis_steps(locate, 0, span.col_min, coded ? span.cols : 0, grid->Cols, bb, job.copies, 1);
    job.rows = axis_steps(locate, 1, span.row_min, coded ? span.rows : 0, grid->Rows, bb,
                          job.copies, span.cols);
    return job;
}

namespace {

// The flags of a located record's code (kCodeNearX ...) from the near-edge
// bits of its two steps: those of the column's in bits 0-2 of the index, the
// row's in bits 3-5, each kNearLow, kNearHigh and kCopyOut shifted down by 24.
constexpr std::array<uint8_t, 64> kCodeFlagsOfSteps = [] {
    std::array<uint8_t, 64> flags{};
    for (unsigned bits = 0; bits < 64; ++bits) {
        const unsigned x = bits & 7;
        const unsigned y = bits >> 3;
        unsigned f = 0;
        if ((x & 3) != 0) f |= kCodeNearX | ((x & 2) != 0 ? kCodeEast : 0);
        if ((y & 3) != 0) f |= kCodeNearY | ((y & 2) != 0 ? kCodeNorth : 0);
        if (((x | y) & 4) != 0 || (x & 3) == 3 || (y & 3) == 3) f |= kCodeCopiesByRule;
        flags[bits] = static_cast<uint8_t>(f);
    }
    return flags;
}();
static_assert(kNearLow == 1u << 24 && kNearHigh == 1u << 25 && kCopyOut == 1u << 26);

// Codes of `count` records of Length bytes (0: the job's record length).
template <size_t Length>
void locate_as(const LocateJob &job, const unsigned char *records, size_t count, int32_t *codes) {
    const size_t length = Length != 0 ? Length : job.record_length;
    const SpanLookup span(job);
    for (size_t n = 0; n < count; ++n) {
        const RecordSteps s = span.steps(records + n * length);
        const unsigned near = (s.column >> 24 & 7) | (s.row >> 21 & 0x38);
        const int32_t code =
            static_cast<int32_t>(SpanLookup::slot(s) << kCodeFlags | kCodeFlagsOfSteps[near]);
        // kOffAxis is the sign bit: a record off the span gets -1, kOffSpan.
        codes[n] = code | (static_cast<int32_t>(s.column | s.row) >> 31);
    }
}

// Codes of `count` records of Length bytes without buffer copies (PlainSpan).
template <size_t Length>
void locate_plainly(const LocateJob &job, const unsigned char *records, size_t count,
                    int32_t *codes) {
    const size_t length = Length != 0 ? Length : job.record_length;
    const Locator &locate = job.locate;
    const PlainSpan span(job.span);
    for (size_t n = 0; n < count; ++n) {
        uint32_t slot = 0;
        const bool in_span = span.slot_of(locate.units(locate.real(records + n * length)), slot);
        codes[n] = in_span ? static_cast<int32_t>(slot << kCodeFlags) : kOffSpan;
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
    if (static_cast<uint64_t>(job.span.rows) * job.span.cols > kStepIndex) {
        // A span too large for the codes: the record loop locates every record.
        std::fill(codes, codes + count, kOffSpan);
        return;
    }
    with_record_length(job.record_length, [&](auto length) {
        if (job.copies)
            locate_as<decltype(length)::value>(job, records, count, codes);
        else
            locate_plainly<decltype(length)::value>(job, records, count, codes);
    });
}
