// One input's pass through the distribution (see input_pass.h).
#include "distribution/input_pass.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "distribution/record_loop.h"
#include "distribution/tile_files.h"

namespace {

// The pending bytes of an input's tiles below which the loop closes them
// itself: handing the closes over would cost more than the writes.
constexpr size_t kCloseAtOnceBytes = 512u << 10;

// Shows the overview a block, before its records go to the tiles. Records it
// holds beyond its limit go out to its file once the writers are settled.
void feed_overview(InputPass &pass, const RecordBlock &block) {
    if (!pass.overview->take(block.records, block.count, pass.record_length, pass.job.locate))
        return;
    settle_writers(pass);
    RunStatus written =
        pass.overview->write_out(fileno(pass.in), *pass.ph, *pass.filename, *pass.region);
    if (written.failed()) fail_pass(pass, std::move(written));
}

// A block of an input with a shift holds a record that the shift to the
// survey's offsets would move out of 32 bits.
RunStatus shift_range_failure(const std::string &input) {
    return RunStatus::failure(
        "\nA point record of %s, shifted to the survey's offsets, would leave the 32 bits of "
        "its coordinates\n",
        input.c_str());
}

}  // namespace

void distribute_input(InputPass &pass) {
    const TileSpan &s = pass.span;
    const uint64_t declared = pass.declared;

    // Open the span's tiles, creating those that hold no points yet; those of
    // a wide span open as records reach them.
    const SpanGrid &span = pass.job.span;
    pass.reached_span = uint64_t{span.rows} * span.cols > kMostSpanTilesAtOnce;
    if (!pass.reached_span) {
        pass.span_tiles.resize(static_cast<size_t>(span.rows) * span.cols);
        settle_writers(pass);
        size_t k = 0;
        for (unsigned row = s.row_min; row <= s.row_max; ++row) {
            for (unsigned col = s.col_min; col <= s.col_max; ++col) {
                open_tile(pass, pass.span_tiles[k++], static_cast<uint16_t>(row),
                          static_cast<uint16_t>(col), true);
            }
        }
        pass.writers->push();
    }

    // The reader was started on the input when it was opened.
    uint64_t done = 0;
    while (const RecordBlock *block = pass.reader->next(pass.writers)) {
        if (block->unshiftable) fail_pass(pass, shift_range_failure(*pass.filename));
        if (pass.overview != nullptr) feed_overview(pass, *block);
        distribute_block(pass, *block);
        done += block->count;
        progress_advance(block->count);
        if (block->count < block->wanted && block->fault != nullptr)
            fail_pass(pass, RunStatus::failure("\n%s: %s\n", pass.filename->c_str(),
                                               block->fault->c_str()));
        if (block->count < block->wanted) {
            fail_pass(pass, RunStatus::failure("\nFile %s ends after %" PRIu64 " of the %" PRIu64
                                               " point records its header declares\n",
                                               pass.filename->c_str(), done, declared));
        }
        // A stop signal: no record more is taken (base/stop_signals.h).
        if (const int signal_number = stop_signal_caught(); signal_number != 0)
            fail_pass(pass, stop_status(signal_number, pass.shown->prefix));
    }
    // The next input may be read while the writers end this one.
    pass.writers->push();
    pass.reader->finish();
}

void report_input(InputPass &pass) {
    progress_erase();
    for_each_span_tile(pass, [](TileOutput &t) { update_tileInfo(t); });
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr) update_tileInfo(t);
    }
    // Every record of the input has been handed over: a write that failed
    // is reported before the report, where the single-threaded run meets it.
    settle_writers(pass);

    // The tiles this input reached, rows from the south and, within a row,
    // columns from the west; the counts are right-aligned to the widest.
    printf("Distributed to\n");
    int width = 0;
    for (const auto &[key, n] : pass.input_records) {
        const int digits = snprintf(nullptr, 0, "%" PRIu64, n);
        if (digits > width) width = digits;
    }
    for (const auto &[key, n] : pass.input_records) {
        if (n != 0)
            printf("%s ( %*" PRIu64 " returns )\n",
                   pass.shown->name(key_row(key), key_col(key)).c_str(), width, n);
    }
    printf("\n");
}

void close_input_tiles(InputPass &pass) {
    // Close the span's tiles in order, deleting those left empty, then the
    // tiles outside the span. Without writer threads, or when the tiles hold
    // little, the loop closes each tile (and reports its failure) before the
    // next; otherwise the writers close them together, and they are then
    // gone through in the same order.
    size_t pending = 0;
    for_each_span_tile(pass, [&](const TileOutput &t) { pending += t.used; });
    for (const auto &t : pass.outside_tiles) pending += t.used;
    const bool at_once = pass.writers->threads() == 0 || pending < kCloseAtOnceBytes;
    pass.writers->number_from(next_order_base(pass));
    for_each_span_tile(pass, [&](TileOutput &t) {
        close_tile(pass, t, at_once);
        if (at_once) drop_if_empty(pass, t);
    });
    for (auto &t : pass.outside_tiles) close_tile(pass, t, at_once);
    if (at_once) return;
    const auto failure = pass.writers->settle();
    for_each_span_tile(pass, [&](const TileOutput &t) {
        if (failure && failure->number == t.close_number) fail_write(pass, *failure);
        drop_if_empty(pass, t);
    });
    if (failure) fail_write(pass, *failure);
}
