// Locating point records in tile units with the tests of record_tests.h:
// the span test that lets most records go straight to an open tile, and the
// near-edge test that marks the records with buffer copies.
#include "distribution/record_location.h"

#include "distribution/record_tests.h"

#include "plan/plan.h"

namespace {

// Codes of `count` records of Length bytes (0: the job's record length);
// with Copies, the near-edge bit from the distances the buffer tests compare.
template <size_t Length, bool Copies>
void locate_as(const LocateJob &job, const unsigned char *records, size_t count, int32_t *codes,
               XYPair *units) {
    const Locator &locate = job.locate;
    const SpanGrid &span = job.span;
    const size_t length = Length != 0 ? Length : job.record_length;
    const SpanBounds bounds = span_bounds(span);
    const XYPair bbs = {job.bb, job.bb};
    for (size_t n = 0; n < count; ++n) {
        const XYPair u = locate.units(locate.real(records + n * length));
        int32_t code = kOffSpan;
        if (in_span(u, bounds)) {
            const XYStored tile = tile_of(u);
            code = static_cast<int32_t>(span_slot_of(span, tile) * 2u);
            if (Copies && near_an_edge_of(tile, u, bbs)) code |= 1;
        }
        codes[n] = code;
        if (Copies) units[n] = u;
    }
}

template <bool Copies>
void locate_with(const LocateJob &job, const unsigned char *records, size_t count, int32_t *codes,
                 XYPair *units) {
    with_record_length(job.record_length, [&](auto length) {
        locate_as<decltype(length)::value, Copies>(job, records, count, codes, units);
    });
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
                    int32_t *codes, XYPair *units) {
    if (job.copies)
        locate_with<true>(job, records, count, codes, units);
    else
        locate_with<false>(job, records, count, codes, units);
}
