// Gathering a block's records into runs per span tile: one pass that locates
// every record (the span test and the buffer tests of record_tests.h, which
// locate_records makes too), notes the tiles it goes to and adds it to their
// runs' statistics, then a counting sort of the records' indices into their
// runs.
#include "distribution/record_gather.h"

#include "distribution/record_tests.h"

#include <cstring>

#include "las/las.h"
#include "plan/plan.h"

namespace {

// The packed targets of a record without buffer copies, but for its own slot.
constexpr PackedTargets kNoTargetsBeyondTheFirst = ~PackedTargets{0} << kTargetBits;

// Adds to `packed` the span slots of the buffer copies of a record of span
// slot `own` with steps `s`, in the order of the eight tests (east, west,
// north, south, then north-east, north-west, south-east, south-west): with a
// buffer of at most half a tile a record lies near one edge of each axis at
// most, so its copies are the neighbour across that edge of X, the one across
// that edge of Y, and the one across both. False when the tile of a copy is
// not in the span.
[[gnu::always_inline]] inline bool add_copy_targets(const SpanGrid &span, const RecordSteps &s,
                                                    uint32_t own, PackedTargets &packed) {
    if (((s.column | s.row) & kCopyOut) != 0) return false;
    const uint32_t across = (s.column & kNearHigh) != 0 ? own + 1 : own - 1;
    const uint32_t along = (s.row & kNearHigh) != 0 ? own + span.cols : own - span.cols;
    const bool x = (s.column & kNearEdge) != 0;
    const bool y = (s.row & kNearEdge) != 0;
    const PackedTargets second = x ? across : y ? along : kNoTarget;
    const PackedTargets third = x && y ? along : kNoTarget;
    const PackedTargets fourth = x && y ? across + (along - own) : kNoTarget;
    packed = own | second << kTargetBits | third << 2 * kTargetBits | fourth << 3 * kTargetBits;
    return true;
}

// Pass 1 of the gathering: the tiles of each record, in targets, and the
// statistics of their runs, which take each record straight away, so that
// the cost does not depend on how often consecutive records change tiles.
// Gives the records gathered (GatheredBlock::records).
template <size_t Length, bool Copies>
[[gnu::always_inline]] inline size_t locate_runs(const LocateJob &job, const unsigned char *records,
                                                 size_t count, PackedTargets *targets,
                                                 TileStats *stats) {
    const Locator &locate = job.locate;
    const SpanGrid &span = job.span;
    const SpanLookup lookup(job);
    const PlainSpan plain(span);
    const size_t length = Length != 0 ? Length : job.record_length;
    size_t n = 0;
    for (; n < count; ++n) {
        const unsigned char *record = records + n * length;
        const XYPair xy = locate.real(record);
        PackedTargets packed = 0;
        if constexpr (Copies) {
            const RecordSteps s = lookup.steps(record);
            if (!s.in_span()) break;
            const uint32_t own = lookup.slot(s);
            packed = own | kNoTargetsBeyondTheFirst;
            if (s.near_an_edge() && !add_copy_targets(span, s, own, packed)) break;
        } else {
            uint32_t own = 0;
            if (!plain.slot_of(locate.units(xy), own)) break;
            packed = own | kNoTargetsBeyondTheFirst;
        }
        targets[n] = packed;
        const double Z = locate.Z(record);
        const unsigned ret = return_number(record, job.return_mask);
        for (PackedTargets p = packed, k = 0; k < 4 && (p & kNoTarget) != kNoTarget;
             p >>= kTargetBits, ++k) {
            stats[p & kNoTarget].add(xy, Z, ret);
            if (!Copies) break;
        }
    }
    return n;
}

// Pass 2 of the gathering: the runs' places, from the counts of pass 1 in
// g.first, and the indices of the first `n` records written into them.
template <bool Copies>
[[gnu::always_inline]] inline void place_runs(size_t n, size_t slots, GatheredBlock &g) {
    uint32_t *const first = g.first.data();
    for (size_t s = 0; s < slots; ++s) first[s + 1] += first[s];
    const size_t gathered = first[slots];
    if (g.source.size() < gathered) g.source.resize(gathered);
    uint16_t *const source = g.source.data();
    const PackedTargets *const targets = g.targets.data();
    uint32_t place[kMostSpanTilesAtOnce];
    for (size_t s = 0; s < slots; ++s) place[s] = first[s];
    for (size_t r = 0; r < n; ++r) {
        for (PackedTargets p = targets[r], k = 0; k < 4 && (p & kNoTarget) != kNoTarget;
             p >>= kTargetBits, ++k) {
            source[place[p & kNoTarget]++] = static_cast<uint16_t>(r);
            if (!Copies) break;
        }
    }
}

template <size_t Length, bool Copies>
void gather_as(const LocateJob &job, const unsigned char *records, size_t count, GatheredBlock &g) {
    const SpanGrid &span = job.span;
    const size_t slots = static_cast<size_t>(span.rows) * span.cols;

    g.first.assign(slots + 1, 0);
    g.stats.assign(slots, TileStats::start());
    if (g.targets.size() < count) g.targets.resize(count);
    TileStats *const stats = g.stats.data();
    const size_t n = locate_runs<Length, Copies>(job, records, count, g.targets.data(), stats);
    uint32_t *const counts = g.first.data() + 1;
    for (size_t s = 0; s < slots; ++s) counts[s] = static_cast<uint32_t>(stats[s].records);
    g.records = n;
    place_runs<Copies>(n, slots, g);
}

template <bool Copies>
void gather_with(const LocateJob &job, const unsigned char *records, size_t count,
                 GatheredBlock &g) {
    with_record_length(job.record_length, [&](auto length) {
        gather_as<decltype(length)::value, Copies>(job, records, count, g);
    });
}

}  // namespace

uint32_t GatheredBlock::order(size_t s, uint32_t g) const {
    const uint32_t r = source[g];
    uint32_t k = 0;
    for (PackedTargets p = targets[r]; k < 3 && (p & kNoTarget) != s; p >>= kTargetBits) ++k;
    return r * 4 + k;
}

void gather_records(const LocateJob &job, const unsigned char *records, size_t count,
                    GatheredBlock &g) {
    if (static_cast<size_t>(job.span.rows) * job.span.cols > kMostSpanTilesAtOnce ||
        count > kMaxGatheredBlockRecords || job.bb > 0.5) {
        // A span whose tiles are opened as records reach them, or a buffer
        // wider than half a tile: the record loop takes every record.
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
