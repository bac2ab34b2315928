// The tests that place a located record, written once for the two ways of
// locating a block's records (locate_records, record by record, and
// gather_records, into runs per tile): the step of its stored X and Y in the
// span's columns and rows (AxisSteps), whether its tile lies in the span,
// which slot of the span that tile is, and whether the record lies closer
// than the buffer to an edge of its tile that a copy crosses; and the
// dispatch on the record length that lets the compiler unroll both for the
// usual lengths. The steps are integer comparisons with the thresholds that
// the tiling rule's IEEE operations give (axis_steps).
#ifndef KAVELIN_RECORD_TESTS_H
#define KAVELIN_RECORD_TESTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "distribution/record_location.h"

// The step of a stored coordinate on one axis: its column (row) of the span
// in the low 16 bits, with kNearLow or kNearHigh when it lies closer than the
// buffer to the low or high edge that a copy crosses; kOffAxis when it lies
// outside the span.
constexpr uint32_t kStepIndex = 0xFFFFu;
constexpr uint32_t kNearLow = 1u << 16;
constexpr uint32_t kNearHigh = 1u << 17;
constexpr uint32_t kNearEdge = kNearLow | kNearHigh;
constexpr uint32_t kOffAxis = 1u << 31;

[[gnu::always_inline]] inline uint32_t axis_step(const AxisSteps &a, int32_t stored) {
    const int64_t key = static_cast<int64_t>(stored ^ a.flip);
    const uint64_t from_low = static_cast<uint64_t>(key - a.low);
    if (from_low >= a.width) return kOffAxis;
    uint32_t k = a.buckets[from_low >> a.shift];
    while (key >= a.cells[k].end) ++k;
    const AxisCell &cell = a.cells[k];
    return k | (key < cell.below ? kNearLow : 0u) | (key >= cell.from ? kNearHigh : 0u);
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
[[gnu::always_inline]] inline RecordSteps record_steps(const LocateJob &job,
                                                       const unsigned char *record) {
    int32_t stored[2];
    memcpy(stored, record, sizeof stored);
    return RecordSteps{axis_step(job.columns, stored[0]), axis_step(job.rows, stored[1])};
}
// The slot of a record's tile in the span: its row-major index from the
// span's south-west corner.
[[gnu::always_inline]] inline uint32_t span_slot_of(const SpanGrid &span, const RecordSteps &s) {
    return (s.row & kStepIndex) * span.cols + (s.column & kStepIndex);
}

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
