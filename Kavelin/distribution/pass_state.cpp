// The failures of an input's pass (see pass_state.h).
#include "distribution/pass_state.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Writes out what every open tile holds, quietly: the run is ending anyway.
// The writers have been settled, so the streams are the loop's. A LAZ tile's
// records go on its sequence, at the places it keeps.
void flush_quietly(InputPass &pass) {
    auto flush = [&pass](TileOutput &t) {
        if (t.fp != nullptr && t.used > 0) {
            if (t.laz == nullptr)
                fwrite(t.pending, 1, t.used, t.fp);
            else
                (void)append_sequence(fileno(t.fp), *pass.compressed, *t.laz, t.pending,
                                      t.used / pass.compressed->record_length());
        }
        t.used = 0;
    };
    for_each_span_tile(pass, flush);
    for (auto &t : pass.outside_tiles) flush(t);
}

}  // namespace

// Stops the reader, so that nothing reads the input any more, once the
// writers have copied what they were handed of its blocks; the writers are
// settled by the caller.
void stop_reading(InputPass &pass) {
    pass.writers->push();
    pass.reader->stop();
}

// Stops the distribution with a writer's failure, the first in the order of
// the single-threaded rule. Without writer threads the records already taken
// from the input are written to their tiles first, as a record-at-a-time
// copy would have left them; with writer threads nothing more is written.
[[noreturn]] void fail_write(InputPass &pass, const WriteFailure &f) {
    pass.failing = true;
    stop_reading(pass);
    const bool threaded = pass.writers->threads() > 0;
    pass.writers->stop();
    const std::string name = tile_name(pass, f.row, f.col);
    RunStatus failure = [&] {
        switch (f.fault) {
            case WriteFault::records:
                return RunStatus::failure("\nFailed to write point records to tile file %s\n",
                                          name.c_str());
            case WriteFault::create:
                return RunStatus::failure("%s", tile_open_message(name).c_str());
            case WriteFault::close:
                break;
        }
        return RunStatus::failure("%s", tile_write_message(name).c_str());
    }();
    // A tile file made for a fresh start that was skipped after the failure
    // would not have been made.
    for_each_span_tile(pass, [&](const TileOutput &t) {
        if (t.created && t.create_number > f.number) remove(tile_name(pass, t.row, t.col).c_str());
    });
    if (!threaded) flush_quietly(pass);
    throw PassFailure{std::move(failure)};
}

// Settles the writers; a failure among what they were handed stops the run.
void settle_writers(InputPass &pass) {
    if (const auto f = pass.writers->settle()) fail_write(pass, *f);
}

// Stops the run during an input's pass with the loop's own failure, unless a
// write handed over before it has failed: the single-threaded run would have
// met that first. The records already taken from the input are written to
// their tiles, as a record-at-a-time copy would have left them. (A pass
// already failing has stopped its reader and writers.)
[[noreturn]] void fail_pass(InputPass &pass, RunStatus failure) {
    if (!pass.failing) {
        stop_reading(pass);
        settle_writers(pass);
        pass.failing = true;
        pass.writers->stop();
        flush_quietly(pass);
    }
    throw PassFailure{std::move(failure)};
}

[[noreturn]] void fail_full_tile(InputPass &pass, uint16_t row, uint16_t col) {
    fail_pass(pass,
              RunStatus::failure("%s", tile_full_message(pass.shown->name(row, col)).c_str()));
}
