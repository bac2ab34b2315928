// The record loop's per-record templates: a block's records, located a
// chunk at a time, each appended to its tile's pending buffer with its
// buffer copies, and the runs of a gathered block placed in their tiles'
// buffers; one instance for each usual record length (record_tests.h).
#include "distribution/record_loop.h"

#include <algorithm>
#include <cstdint>

#include "base/base.h"
#include "distribution/record_gather.h"
#include "distribution/record_location.h"
#include "distribution/record_tests.h"
#include "distribution/tile_files.h"
#include "distribution/tile_writers.h"
#include "plan/plan.h"

namespace {

constexpr size_t kChunkRecords = 256;  // records located in one go by the loop itself

// Appends one record to an open tile, making room first when needed.
template <size_t Length>
[[gnu::always_inline]] inline void put_record(InputPass &pass, TileOutput &t,
                                              const unsigned char *record, const Point &pt) {
    const size_t length = Length != 0 ? Length : pass.record_length;
    if (t.used + length > t.stop) make_room(pass, t);
    append_record(t, record, length, pt, pass.job.return_mask);
}

template <size_t Length>
[[gnu::always_inline]] inline void write_record(InputPass &pass, const unsigned char *record,
                                                const Point &pt, unsigned row, unsigned col) {
    // Rows and columns below the span wrap round to large values.
    const SpanGrid &span = pass.job.span;
    const unsigned r = row - span.row_min;
    const unsigned c = col - span.col_min;
    if (r < span.rows && c < span.cols) {
        put_record<Length>(pass, span_output(pass, r * span.cols + c), record, pt);
    } else {
        put_record<0>(pass,
                      outside_output(pass, static_cast<uint16_t>(row), static_cast<uint16_t>(col)),
                      record, pt);
    }
}

// Writes the buffer copies of a record in tile (i, j), at (j_dbl, i_dbl) in
// tile units, in the order of the eight tests.
template <size_t Length>
__attribute__((noinline)) void write_copies(InputPass &pass, const unsigned char *record,
                                            const Point &pt, uint32_t i, uint32_t j, double i_dbl,
                                            double j_dbl) {
    for_each_copy(
        *pass.grid, i, j, i_dbl, j_dbl,
        pass.job.bb, [&](uint32_t row, uint32_t col) __attribute__((always_inline)) {
            write_record<Length>(pass, record, pt, row, col);
        });
}

// Writes the buffer copies of a located record of span slot `slot` whose
// code names them (not kCodeCopiesByRule): across X, across Y, then across
// the corner, which is the order of the eight tests for a record near one
// edge of each axis at most.
template <size_t Length>
[[gnu::always_inline]] inline void write_span_copies(InputPass &pass, const unsigned char *record,
                                                     const Point &pt, uint32_t slot, int32_t code) {
    const uint32_t cols = pass.job.span.cols;
    const uint32_t across = (code & kCodeEast) != 0 ? slot + 1 : slot - 1;
    const uint32_t along = (code & kCodeNorth) != 0 ? slot + cols : slot - cols;
    if ((code & kCodeNearX) != 0) put_record<Length>(pass, span_output(pass, across), record, pt);
    if ((code & kCodeNearY) != 0) put_record<Length>(pass, span_output(pass, along), record, pt);
    if ((code & (kCodeNearX | kCodeNearY)) == (kCodeNearX | kCodeNearY))
        put_record<Length>(pass, span_output(pass, across + along - slot), record, pt);
}

// A record whose tile is not in the span or that does not lie plainly inside
// the grid: the grid's outer edges are folded as tile_index does, a record
// outside the grid ends the run, and the record is written wherever its tile
// is.
template <size_t Length, bool Copies>
__attribute__((noinline)) void write_any_record(InputPass &pass, const unsigned char *record) {
    const Locator &locate = pass.job.locate;
    const Point pt{locate.real(record), locate.Z(record)};
    const XYPair units = locate.units(pt.xy);
    const double i_dbl = units[1];
    const double j_dbl = units[0];
    uint16_t i16 = 0;
    uint16_t j16 = 0;
    if (!tile_index(i_dbl, pass.grid->Rows, &i16) || !tile_index(j_dbl, pass.grid->Cols, &j16)) {
        fail_pass(pass, RunStatus::failure(
                            "\nPoint at X %.3f, Y %.3f in file %s lies outside the tile grid\n",
                            pt.xy[0], pt.xy[1], pass.filename->c_str()));
    }
    write_record<Length>(pass, record, pt, i16, j16);
    if (Copies) write_copies<Length>(pass, record, pt, i16, j16, i_dbl, j_dbl);
}

// Distributes `count` located records of Length bytes (0: the input's
// record length) to their tiles and, with Copies, to the neighbouring tiles
// within the buffer, in order.
template <size_t Length, bool Copies>
void distribute_located(InputPass &pass, const unsigned char *records, const int32_t *codes,
                        size_t count) {
    const Locator &locate = pass.job.locate;
    const size_t length = Length != 0 ? Length : pass.record_length;
    // A wide span's tiles are found (or opened) as records reach them.
    TileOutput *const tiles = pass.reached_span ? nullptr : pass.span_tiles.data();
    for (size_t n = 0; n < count; ++n) {
        const unsigned char *record = records + n * length;
        const int32_t code = codes[n];
        if (code == kOffSpan) {
            write_any_record<Length, Copies>(pass, record);
            continue;
        }
        const Point pt{locate.real(record), locate.Z(record)};
        const uint32_t slot = span_slot(code);
        put_record<Length>(pass, tiles != nullptr ? tiles[slot] : reached_output(pass, slot),
                           record, pt);
        if (!Copies || !near_an_edge(code)) continue;
        if ((code & kCodeCopiesByRule) == 0) [[likely]] {
            write_span_copies<Length>(pass, record, pt, slot, code);
        } else {
            const XYPair u = locate.units(pt.xy);
            write_copies<Length>(pass, record, pt, static_cast<uint32_t>(u[1]),
                                 static_cast<uint32_t>(u[0]), u[1], u[0]);
        }
    }
}

// The records of a block from record `from` on, located here a chunk at a
// time and distributed one by one.
template <size_t Length, bool Copies>
__attribute__((noinline)) void distribute_records(InputPass &pass, const RecordBlock &block,
                                                  size_t from) {
    const size_t length = Length != 0 ? Length : pass.record_length;
    int32_t codes[kChunkRecords];
    for (size_t first = from; first < block.count; first += kChunkRecords) {
        const size_t chunk =
            block.count - first < kChunkRecords ? block.count - first : kChunkRecords;
        const unsigned char *base = block.records + first * length;
        locate_records(pass.job, base, chunk, codes);
        distribute_located<Length, Copies>(pass, base, codes, chunk);
    }
}

// Appends span slot s's run of a gathered block to its tile: the records
// are copied into the tile's pending buffer by the writers, at the places
// and with the flushes that appending them one by one would give, and the
// run's statistics are merged into the tile's. The run does not pass the
// tile's limit.
template <size_t Length>
void put_run(InputPass &pass, TileOutput &t, const RecordBlock &block, size_t s, uint64_t base) {
    const GatheredBlock &g = *block.gathered;
    const size_t length = Length != 0 ? Length : pass.record_length;
    const uint32_t first = g.first[s];
    const uint32_t n = g.count(s);
    uint32_t done = 0;
    while (done < n) {
        const size_t fit = (t.stop - t.used) / length;
        if (fit == 0) {
            // The buffer is full before record `done`: it is written where
            // that record would have been appended.
            pass.writers->hand_over_records(
                t, base | static_cast<uint64_t>(g.order(s, first + done)) << 1, false);
            check_writers(pass);
            set_stop(pass, t, done);
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(fit, n - done));
        pass.writers->fill(t, t.used, block, g.run(s, done), take, length);
        t.used += static_cast<size_t>(take) * length;
        done += take;
    }
    t.stats.merge(g.stats[s]);
}

// A block gathered into runs by a worker: its runs, tile by tile, then the
// rest of the block record by record. When a run would pass its tile's
// limit, the whole block goes record by record.
template <size_t Length, bool Copies>
void distribute_gathered(InputPass &pass, const RecordBlock &block, uint64_t base) {
    const GatheredBlock &g = *block.gathered;
    TileOutput *const tiles = pass.span_tiles.data();
    const size_t slots = pass.span_tiles.size();
    size_t from = g.records;
    for (size_t s = 0; s < slots && from > 0; ++s) {
        if (g.count(s) > tiles[s].room - tiles[s].stats.records) from = 0;
    }
    if (from > 0) {
        for (size_t s = 0; s < slots; ++s) {
            if (g.count(s) > 0) put_run<Length>(pass, tiles[s], block, s, base);
        }
    }
    if (from < block.count) {
        pass.writers->number_from(base | (static_cast<uint64_t>(from) * 4) << 1 | 1);
        distribute_records<Length, Copies>(pass, block, from);
    }
}

template <size_t Length, bool Copies>
void distribute_any(InputPass &pass, const RecordBlock &block, uint64_t base) {
    if (block.gathered != nullptr)
        distribute_gathered<Length, Copies>(pass, block, base);
    else
        distribute_records<Length, Copies>(pass, block, 0);
}

template <bool Copies>
void distribute_block_of(InputPass &pass, const RecordBlock &block, uint64_t base) {
    with_record_length(pass.record_length, [&](auto length) {
        distribute_any<decltype(length)::value, Copies>(pass, block, base);
    });
}

}  // namespace

// Buffer copies are made only with a buffer.
void distribute_block(InputPass &pass, const RecordBlock &block) {
    const uint64_t base = next_order_base(pass);
    pass.writers->number_from(base);
    if (pass.job.copies)
        distribute_block_of<true>(pass, block, base);
    else
        distribute_block_of<false>(pass, block, base);
    pass.writers->push();
}
