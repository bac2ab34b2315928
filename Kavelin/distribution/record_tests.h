// The tests that place a located record, written once for the two ways of
// locating a block's records (locate_records, record by record, and
// gather_records, into runs per tile): the step of its stored X and Y in the
// span's columns and rows (AxisSteps), whether its tile lies in the span,
// which slot of the span that tile is, and whether the record lies closer
// than the buffer to an edge of its tile that a copy crosses; and the
// dispatch on the record length that lets the compiler unroll both for the
// usual lengths. The steps are integer comparisons with the thresholds that
// the tiling rule's IEEE operations give (axis_steps); without a buffer the
// rule's own span test (PlainSpan) costs less and gives the same slots.
#ifndef KAVELIN_RECORD_TESTS_H
#define KAVELIN_RECORD_TESTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "distribution/record_location.h"

// The step of a stored coordinate on one axis (see AxisSteps), from the
// fields a locating loop holds in its own variables; kCrowded when the
// bucket is crowded. A key outside the span is taken to the bucket beyond
// it, whose code is kOffAxis.
struct AxisLookup {
    uint32_t bias;
    uint32_t first;
    uint32_t last;
    unsigned shift;
    const uint32_t *buckets;

    explicit AxisLookup(const AxisSteps &a)
        : bias(a.bias), first(a.first), last(a.last), shift(a.shift), buckets(a.buckets.data()) {}

    [[gnu::always_inline]] uint32_t step(int32_t stored) const {
        const uint32_t from_first = (static_cast<uint32_t>(stored) ^ bias) - first;
        return buckets[(from_first < last ? from_first : last) >> shift];
    }
};

// The step of a stored coordinate from the cells of `a` (crowded_step,
// written here so that a locating loop keeps its variables in registers).
inline uint32_t cell_step(const AxisSteps &a, int32_t stored) {
    const int64_t key = static_cast<int64_t>(stored ^ a.flip);
    if (key < a.low || static_cast<uint64_t>(key - a.low) >= a.width) return kOffAxis;
    size_t low = 0;
    size_t high = a.cells.size() - 1;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (key < a.cells[mid].end)
            high = mid;
        else
            low = mid + 1;
    }
    const AxisCell &cell = a.cells[low];
    const uint32_t k = static_cast<uint32_t>(low);
    uint32_t code = k * a.stride;
    if (key < cell.below) code |= kNearLow | (k == 0 ? kCopyOut : 0u);
    if (key >= cell.from) code |= kNearHigh | (k + 1 == a.cells.size() ? kCopyOut : 0u);
    return code;
}

// The steps of a record's stored X and Y, in the span's columns and rows.
struct RecordSteps {
    uint32_t column;
    uint32_t row;

    bool in_span() const {
        return ((column | row) & kOffAxis) == 0;
    }
    bool near_an_edge() const {
        return ((column | row) & kNearEdge) != 0;
    }
};
// The span's steps on both axes, as a locating loop holds them.
struct SpanLookup {
    AxisLookup columns;
    AxisLookup rows;
    const LocateJob *job;

    explicit SpanLookup(const LocateJob &j) : columns(j.columns), rows(j.rows), job(&j) {}

    // The steps from the buckets: either step may be kCrowded.
    [[gnu::always_inline]] RecordSteps bucket_steps(const unsigned char *record) const {
        int32_t stored[2];
        memcpy(stored, record, sizeof stored);
        return RecordSteps{columns.step(stored[0]), rows.step(stored[1])};
    }
    [[gnu::always_inline]] RecordSteps steps(const unsigned char *record) const {
        const RecordSteps s = bucket_steps(record);
        if ((s.column | s.row) & kCrowded) [[unlikely]]
            return crowded_steps(record);
        return s;
    }
    // The slot of a record's tile in the span: its row-major index from the
    // span's south-west corner.
    [[gnu::always_inline]] static uint32_t slot(const RecordSteps &s) {
        return (s.row + s.column) & kStepIndex;
    }

    // The steps from the cells.
    RecordSteps crowded_steps(const unsigned char *record) const {
        int32_t stored[2];
        memcpy(stored, record, sizeof stored);
        return RecordSteps{cell_step(job->columns, stored[0]), cell_step(job->rows, stored[1])};
    }
};

// The span test and slot by the tiling rule itself, for records without
// buffer copies: a position u in tile units lies in the span when first <= u
// < first + count on both axes, and its tile is the truncation of u. One
// vector division for both axes costs less than the two bucket lookups, and
// gives the same slots as the steps.
struct PlainSpan {
    XYPair low;
    XYPair high;
    uint32_t col_min;
    uint32_t row_min;
    uint32_t cols;

    explicit PlainSpan(const SpanGrid &span)
        : low{static_cast<double>(span.col_min), static_cast<double>(span.row_min)},
          high{low + XYPair{static_cast<double>(span.cols), static_cast<double>(span.rows)}},
          col_min(span.col_min),
          row_min(span.row_min),
          cols(span.cols) {}

    // Sets `slot` to the slot of position `u`, or gives false when u is not
    // in the span.
    [[gnu::always_inline]] bool slot_of(const XYPair &u, uint32_t &slot) const {
        if ((lanes(u >= low) & lanes(u < high)) != 3) return false;
        const XYStored tile = __builtin_convertvector(u, XYStored);
        slot = (static_cast<uint32_t>(tile[1]) - row_min) * cols +
               (static_cast<uint32_t>(tile[0]) - col_min);
        return true;
    }
};

// Calls `f` with std::integral_constant<size_t, L>: L the record length of
// the usual layouts (LAS 1.0 to 1.3 point formats 0 to 3, LAS 1.4 formats 6
// to 8), or 0 for any other length, which the callee then reads at run time.
template <typename F>
[[gnu::always_inline]] inline void with_record_length(size_t length, F &&f) {
    switch (length) {
        case 20:
            return f(std::integral_constant<size_t, 20>{});
        case 26:
            return f(std::integral_constant<size_t, 26>{});
        case 28:
            return f(std::integral_constant<size_t, 28>{});
        case 34:
            return f(std::integral_constant<size_t, 34>{});
        case 30:
            return f(std::integral_constant<size_t, 30>{});
        case 36:
            return f(std::integral_constant<size_t, 36>{});
        case 38:
            return f(std::integral_constant<size_t, 38>{});
        default:
            return f(std::integral_constant<size_t, 0>{});
    }
}

#endif  // KAVELIN_RECORD_TESTS_H
