// The tests that place a located record, written once for the two ways of
// locating a block's records (locate_records, record by record, and
// gather_records, into runs per tile): whether its tile lies in the input's
// span, which slot of the span that tile is, whether the record lies closer
// than the buffer to one of its tile's edges; and the dispatch on the record
// length that lets the compiler unroll both for the usual lengths. Each test
// is the tiling rule's IEEE operations on both coordinates at once.
#ifndef KAVELIN_RECORD_TESTS_H
#define KAVELIN_RECORD_TESTS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "distribution/record_location.h"

// The span's corners in tile units. A position from `low` up to, not
// including, `high` has its tile in the span, and as the span lies inside
// the grid, that tile is the floor of the position, which is its truncation
// since the position is not negative.
struct SpanBounds {
    XYPair low;
    XYPair high;
};
inline SpanBounds span_bounds(const SpanGrid &span) {
    return SpanBounds{{static_cast<double>(span.col_min), static_cast<double>(span.row_min)},
                      {static_cast<double>(span.col_min + span.cols),
                       static_cast<double>(span.row_min + span.rows)}};
}
// The position `u` in tile units lies plainly inside the span.
[[gnu::always_inline]] inline bool in_span(const XYPair &u, const SpanBounds &bounds) {
    return (lanes(u >= bounds.low) & lanes(u < bounds.high)) == 3;
}
// The tile (column, row) of a position that lies in the span.
[[gnu::always_inline]] inline XYStored tile_of(const XYPair &u) {
    return __builtin_convertvector(u, XYStored);
}
// The slot of a tile of the span: its row-major index from the span's
// south-west corner.
[[gnu::always_inline]] inline uint32_t span_slot_of(const SpanGrid &span, const XYStored &tile) {
    return (static_cast<unsigned>(tile[1]) - span.row_min) * span.cols +
           (static_cast<unsigned>(tile[0]) - span.col_min);
}
// A position `u` in tile `tile` lies closer than the buffer (`bbs`, in tile
// units in X and Y) to one of the tile's edges: the distances the buffer
// tests compare. When it does not, the record has no copies.
[[gnu::always_inline]] inline bool near_an_edge_of(const XYStored &tile, const XYPair &u,
                                                   const XYPair &bbs) {
    const XYPair cell = __builtin_convertvector(tile, XYPair);
    return (lanes(((cell + 1.0) - u) < bbs) | lanes((u - cell) < bbs)) != 0;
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
