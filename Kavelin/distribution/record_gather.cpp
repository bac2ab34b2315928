// Gathering a block's records into runs per span tile: one pass that locates
// every record (the span test and the buffer tests with the IEEE operations
// of the tiling rule), notes the tiles it goes to and adds it to their runs'
// statistics, then a counting sort that copies the records into their runs.
#include "distribution/record_gather.h"

#include <cstring>

#include "distribution/point_record.h"
#include "plan/tile_grid.h"

namespace {

template <size_t Length, bool Copies>
void gather_as(const LocateJob &job, const unsigned char *records, size_t count,
               GatheredBlock &g) {
    const Locator &locate = job.locate;
    const SpanGrid &span = job.span;
    const Tile &grid = *job.grid;
    const size_t length = Length != 0 ? Length : job.record_length;
    const size_t slots = static_cast<size_t>(span.rows) * span.cols;
    const XYPair low = {static_cast<double>(span.col_min), static_cast<double>(span.row_min)};
    const XYPair high = {static_cast<double>(span.col_min + span.cols),
                         static_cast<double>(span.row_min + span.rows)};
    const XYPair bbs = {job.bb, job.bb};

    g.first.assign(slots + 1, 0);
    g.stats.assign(slots, TileStats::start());
    if (g.targets.size() < count) g.targets.resize(count);
    uint32_t *const counts = g.first.data() + 1;
    TileStats *const stats = g.stats.data();
    uint32_t *const targets = g.targets.data();

    // Pass 1: the tiles of each record and the statistics of their runs,
    // which take each record straight away, so that the cost does not
    // depend on how often consecutive records change tiles.
    size_t n = 0;
    for (; n < count; ++n) {
        const unsigned char *record = records + n * length;
        const XYPair xy = locate.real(record);
        const XYPair u = locate.units(xy);
        if ((lanes(u >= low) & lanes(u < high)) != 3) break;
        const XYStored tile = __builtin_convertvector(u, XYStored);
        const uint32_t i = static_cast<uint32_t>(tile[1]);
        const uint32_t j = static_cast<uint32_t>(tile[0]);
        const uint32_t own = (i - span.row_min) * span.cols + (j - span.col_min);
        uint32_t packed = own | 0xFFFFFF00u;
        if (Copies) {
            const XYPair cell = __builtin_convertvector(tile, XYPair);
            if ((lanes(((cell + 1.0) - u) < bbs) | lanes((u - cell) < bbs)) != 0) {
                bool inside = true;
                unsigned shift = 8;
                for_each_copy(grid, i, j, u[1], u[0], job.bb, [&](uint32_t row, uint32_t col) {
                    const unsigned r = row - span.row_min;
                    const unsigned c = col - span.col_min;
                    if (r < span.rows && c < span.cols) {
                        packed &= ~(0xFFu << shift);
                        packed |= (r * span.cols + c) << shift;
                        shift += 8;
                    } else {
                        inside = false;
                    }
                });
                if (!inside) break;
            }
        }
        targets[n] = packed;
        const double Z = locate.Z(record);
        const unsigned ret = return_number(record, job.return_mask);
        for (uint32_t p = packed, k = 0; k < 4 && (p & 0xFF) != kNoTarget; p >>= 8, ++k) {
            stats[p & 0xFF].add(xy, Z, ret);
            if (!Copies) break;
        }
    }
    for (size_t s = 0; s < slots; ++s) counts[s] = static_cast<uint32_t>(stats[s].records);
    g.records = n;

    // Pass 2: the runs' places, and the records copied into them.
    uint32_t *const first = g.first.data();
    for (size_t s = 0; s < slots; ++s) first[s + 1] += first[s];
    const size_t gathered = first[slots];
    if (g.bytes.size() < gathered * length) g.bytes.resize(gathered * length);
    if (g.source.size() < gathered) g.source.resize(gathered);
    unsigned char *const bytes = g.bytes.data();
    uint16_t *const source = g.source.data();
    uint32_t place[kNoTarget];
    for (size_t s = 0; s < slots; ++s) place[s] = first[s];
    for (size_t r = 0; r < n; ++r) {
        const unsigned char *record = records + r * length;
        for (uint32_t p = targets[r], k = 0; k < 4 && (p & 0xFF) != kNoTarget; p >>= 8, ++k) {
            const uint32_t at = place[p & 0xFF]++;
            memcpy(bytes + static_cast<size_t>(at) * length, record, length);
            source[at] = static_cast<uint16_t>(r);
            if (!Copies) break;
        }
    }
}

template <bool Copies>
void gather_with(const LocateJob &job, const unsigned char *records, size_t count,
                 GatheredBlock &g) {
    switch (job.record_length) {
        case 20:
            return gather_as<20, Copies>(job, records, count, g);
        case 26:
            return gather_as<26, Copies>(job, records, count, g);
        case 28:
            return gather_as<28, Copies>(job, records, count, g);
        case 34:
            return gather_as<34, Copies>(job, records, count, g);
        // LAS 1.4 point formats 6 to 8.
        case 30:
            return gather_as<30, Copies>(job, records, count, g);
        case 36:
            return gather_as<36, Copies>(job, records, count, g);
        case 38:
            return gather_as<38, Copies>(job, records, count, g);
        default:
            return gather_as<0, Copies>(job, records, count, g);
    }
}

}  // namespace

uint32_t GatheredBlock::order(size_t s, uint32_t g) const {
    const uint32_t r = source[g];
    uint32_t k = 0;
    for (uint32_t p = targets[r]; k < 3 && (p & 0xFF) != s; p >>= 8) ++k;
    return r * 4 + k;
}

void gather_records(const LocateJob &job, const unsigned char *records, size_t count,
                    GatheredBlock &g) {
    if (static_cast<size_t>(job.span.rows) * job.span.cols >= kNoTarget || count > kMaxGatheredBlockRecords) {
        // Not a span of the distribution: the record loop takes every record.
        g.records = 0;
        g.first.assign(1, 0);
        g.stats.clear();
        return;
    }
    if (job.copies)
        gather_with<true>(job, records, count, g);
    else
        gather_with<false>(job, records, count, g);
}
