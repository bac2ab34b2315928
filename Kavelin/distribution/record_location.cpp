// Locating point records in tile units with exactly the IEEE operations of
// the tiling rule, two coordinates at a time: the span test that lets most
// records go straight to an open tile, and the buffer tests.
#include "distribution/record_location.h"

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
    // The span's corners in tile units. A position from `low` up to, not
    // including, `high` has its tile in the span, and as the span lies
    // inside the grid, that tile is the floor of the position, which is
    // its truncation since the position is not negative.
    const XYPair low = {static_cast<double>(span.col_min), static_cast<double>(span.row_min)};
    const XYPair high = {static_cast<double>(span.col_min + span.cols),
                         static_cast<double>(span.row_min + span.rows)};
    const XYPair bbs = {job.bb, job.bb};
    for (size_t n = 0; n < count; ++n) {
        const XYPair u = locate.units(locate.real(records + n * length));
        int32_t code = kOffSpan;
        if ((lanes(u >= low) & lanes(u < high)) == 3) {
            const XYStored tile = __builtin_convertvector(u, XYStored);
            code =
                static_cast<int32_t>(((static_cast<unsigned>(tile[1]) - span.row_min) * span.cols +
                                      (static_cast<unsigned>(tile[0]) - span.col_min)) *
                                     2u);
            if (Copies) {
                // The distances to the tile's edges that the buffer tests
                // compare: when none is below the buffer, the record has
                // no copies.
                const XYPair cell = __builtin_convertvector(tile, XYPair);
                if ((lanes(((cell + 1.0) - u) < bbs) | lanes((u - cell) < bbs)) != 0) code |= 1;
            }
        }
        codes[n] = code;
        if (Copies) units[n] = u;
    }
}

template <bool Copies>
void locate_with(const LocateJob &job, const unsigned char *records, size_t count, int32_t *codes,
                 XYPair *units) {
    switch (job.record_length) {
        case 20:
            return locate_as<20, Copies>(job, records, count, codes, units);
        case 26:
            return locate_as<26, Copies>(job, records, count, codes, units);
        case 28:
            return locate_as<28, Copies>(job, records, count, codes, units);
        case 34:
            return locate_as<34, Copies>(job, records, count, codes, units);
        // LAS 1.4 point formats 6 to 8.
        case 30:
            return locate_as<30, Copies>(job, records, count, codes, units);
        case 36:
            return locate_as<36, Copies>(job, records, count, codes, units);
        case 38:
            return locate_as<38, Copies>(job, records, count, codes, units);
        default:
            return locate_as<0, Copies>(job, records, count, codes, units);
    }
}

}  // namespace

Locator make_locator(const LAS12Header *ph, const Tile &grid, double TileSize) {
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
