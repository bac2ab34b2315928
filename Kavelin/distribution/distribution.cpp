// The distribution of every point record into its tile and, within the
// buffer, into the neighbouring tiles: the loop over the inputs and over
// their records, in input order, on the thread that calls distribute_points.
//
// Each open tile collects its records in a pending buffer of its own that is
// handed to the tile's writer when full and when the input is done, so the
// files written are byte for byte those of one write per record. While a tile
// is open its statistics are kept beside its buffer, updated record by
// record, and accounted in the run's statistics of the tiles (the TileInfoMap
// that the caller of distribute_points owns) by update_tileInfo before the
// report and when the tile closes.
//
// Threads (KAVELIN_THREADS, see distribution_threads): this record loop,
// and helper threads (work_pool.h) that read the next blocks of the input
// and gather each into runs per span tile with the runs' statistics
// (input_reader.h, record_gather.h), or copy the runs into the tiles'
// buffers, append full buffers to the tile files, cut new tile files after
// their header and close them (tile_outputs.h), whichever waits. For a gathered
// block the loop merges each run's statistics into its tile's and places
// the run in the tile's buffer, with the writes that appending its records
// one by one would make, at the same places; anything unusual (a record or a
// buffer copy off the span, a run that would pass its tile's limit) goes
// record by record, as with one thread. With one thread the loop reads,
// locates and writes itself; with two, a helper writes and the loop does
// the rest. Whatever the count, the loop alone prints, opens, creates and
// deletes files, and stops the run: before it prints or touches a file
// itself it settles the writers (waits for the work handed over), so that a
// failure found by a writer is reported where the single-threaded run
// reports it. Once it has taken the last block of an input it opens the
// next one and has it read while the writers end the input before; the
// next input's failures and messages wait for its turn.
//
// Each block of each input comes to distribute_block, in input order: the
// one place where the loop sees the whole survey go by.
//
// A failure met inside the record loop, however deep, is thrown as a
// PassFailure, which distribute_points catches and returns as its status: the
// per-record code carries no status checks.
#include "distribution/distribution.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "base/base.h"
#include "distribution/input_reader.h"
#include "distribution/record_location.h"
#include "distribution/tile_outputs.h"
#include "distribution/tile_statistics.h"
#include "distribution/work_pool.h"
#include "las/las.h"
#include "plan/plan.h"

namespace {

constexpr size_t kMaxOpenOutsideSpan = 64;  // tiles opened for records outside the span
constexpr size_t kChunkRecords = 256;       // records located in one go by the loop itself
// The pending bytes of an input's tiles below which the loop closes them
// itself: handing the closes over would cost more than the writes.
constexpr size_t kCloseAtOnceBytes = 512u << 10;
// An earlier tile file up to this length is emptied by the loop itself when
// its tile starts afresh; a longer one is cut by the tile's writer, so that
// freeing the old bytes does not hold the loop up.
constexpr off_t kCutAtOnceBytes = 256 << 10;

// Everything that lives while one input is distributed.
struct InputPass {
    const std::string *filename = nullptr;
    FILE *in = nullptr;
    const LAS12Header *ph = nullptr;
    uint64_t declared = 0;  // the records its header declares
    uint32_t position = 0;  // in the whole list, from 1
    const Tile *grid = nullptr;
    const TileNames *files = nullptr;  // the tile files written
    const TileNames *shown = nullptr;  // the names the report gives them
    size_t record_length = 0;
    TileCount tile_limit = 0;  // records a tile's header can count
    TileSpan span{};           // from the input's header
    LocateJob job{};
    std::vector<TileOutput> span_tiles;     // row-major over the span
    std::vector<TileOutput> outside_tiles;  // opened for records outside the span
    std::set<uint32_t> outside_reached;     // tile_key of every tile reached outside the span
    TileWriters *writers = nullptr;
    InputReader *reader = nullptr;
    Overview *overview = nullptr;         // with -s and a coordinate reference system
    TileInfoMap *tiles = nullptr;         // the statistics of the run's tiles
    uint64_t *blocks_numbered = nullptr;  // the run's blocks numbered so far (next_order_base)
    bool failing = false;  // the pass is being stopped: its failure is on its way out
};

// A failure of the distribution, on its way out of the record loop to
// distribute_points. Thrown on the loop's thread only.
struct PassFailure {
    RunStatus status;
};

std::string tile_name(const InputPass &pass, uint16_t row, uint16_t col) {
    return pass.files->name(row, col);
}

// Writes out what every open tile holds, quietly: the run is ending anyway.
// The writers have been settled, so the streams are the loop's.
void flush_quietly(InputPass &pass) {
    auto flush = [](TileOutput &t) {
        if (t.fp != nullptr && t.used > 0) fwrite(t.pending, 1, t.used, t.fp);
        t.used = 0;
    };
    for (auto &t : pass.span_tiles) flush(t);
    for (auto &t : pass.outside_tiles) flush(t);
}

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
    for (const TileOutput &t : pass.span_tiles) {
        if (t.created && t.create_number > f.number) remove(tile_name(pass, t.row, t.col).c_str());
    }
    if (!threaded) flush_quietly(pass);
    throw PassFailure{std::move(failure)};
}

// Settles the writers; a failure among what they were handed stops the run.
void settle_writers(InputPass &pass) {
    if (const auto f = pass.writers->settle()) fail_write(pass, *f);
}

// After a hand-over: a failure already found stops the run now. (Without
// writer threads that is the hand-over's own failure.)
inline void check_writers(InputPass &pass) {
    if (pass.writers->failed()) settle_writers(pass);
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

// Sets where appending must stop: where the buffer is full, or before the
// record that would pass the tile's limit of records. `placed`: records of a
// run placed in the tile that its statistics do not count yet.
void set_stop(const InputPass &pass, TileOutput &t, TileCount placed = 0) {
    // Beyond a buffer's worth of records the limit is not near.
    const uint64_t records =
        std::min<TileCount>(t.room - t.stats.records - placed, kTileBufferBytes);
    const uint64_t left = records * pass.record_length;
    t.stop = left < kTileBufferBytes - t.used ? t.used + left : kTileBufferBytes;
}

void flush_tile(InputPass &pass, TileOutput &t) {
    if (t.used == 0) return;
    pass.writers->hand_over_records(t);
    check_writers(pass);
    set_stop(pass, t);
}

// A record that cannot simply be appended: the tile is at its limit, or its
// buffer is full.
__attribute__((noinline)) void make_room(InputPass &pass, TileOutput &t) {
    if (t.stats.records == t.room) fail_full_tile(pass, t.row, t.col);
    flush_tile(pass, t);
}

// Copies the input's bytes from its start up to OffsetToData (the header, any
// header bytes beyond 227 and the variable length records) to a new tile.
void copy_header_region(InputPass &pass, FILE *out, const std::string &tile) {
    const int fd = fileno(pass.in);
    unsigned char chunk[65536];
    off_t done = 0;
    const off_t total = pass.ph->OffsetToData;
    while (done < total) {
        const size_t want = static_cast<size_t>(
            total - done < static_cast<off_t>(sizeof chunk) ? total - done : sizeof chunk);
        const ssize_t got = pread(fd, chunk, want, done);
        if (got <= 0)
            fail_pass(pass, RunStatus::failure("\nFile %s ends before its point data at byte %u\n",
                                               pass.filename->c_str(), pass.ph->OffsetToData));
        if (fwrite(chunk, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got))
            fail_pass(pass, RunStatus::failure("\nFailed to write the header to tile file %s\n",
                                               tile.c_str()));
        done += got;
    }
}

// Opens tile file `name` for a fresh start without emptying it; null when
// it can be neither opened nor created. *created: the file did not exist;
// *old_bytes: the length of the regular file that did.
FILE *open_for_fresh_start(const std::string &name, bool *created, off_t *old_bytes) {
    for (;;) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        *created = fd >= 0;
        *old_bytes = 0;
        if (fd < 0 && errno == EEXIST) {
            fd = open(name.c_str(), O_WRONLY);
            if (fd < 0 && errno == ENOENT) continue;  // gone meanwhile
            struct stat file;
            if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
                *old_bytes = file.st_size;
        }
        if (fd < 0) return nullptr;
        FILE *fp = fdopen(fd, "wb");
        if (fp == nullptr) close(fd);
        return fp;
    }
}

// Opens a tile's file, creating it with the input's header region when the
// tile holds no records yet. The loop opens files itself, after the writers
// are settled (unless `settled` says they are, but for the fresh starts of
// the tiles opened just before): nothing is opened, created or replaced after
// a failure the loop knows of. With writer threads, a file that exists is
// not emptied as it is opened: the loop writes the input's header region over
// its first bytes, and the tile's writer cuts off whatever lies beyond.
void open_tile(InputPass &pass, TileOutput &t, uint16_t row, uint16_t col, bool settled = false) {
    if (settled)
        check_writers(pass);
    else
        settle_writers(pass);
    const std::string name = tile_name(pass, row, col);
    TileStruct *stats = nullptr;
    RunStatus reached = reach_tile(*pass.tiles, row, col, &stats);
    if (reached.failed()) fail_pass(pass, reached);
    TileStruct &s = *stats;
    t.entry = &s;
    t.row = row;
    t.col = col;
    t.room = pass.tile_limit - s.nPts;
    t.stats = TileStats::start();
    pass.writers->open(t);
    set_stop(pass, t);
    t.create_number = 0;
    t.created = false;
    // The input that creates a tile's file (its extended VLRs follow the
    // tile's records in LAS 1.4).
    if (s.nPts == 0) s.creator = pass.position;
    if (s.nPts == 0 && pass.writers->threads() > 0) {
        off_t old_bytes = 0;
        t.fp = open_for_fresh_start(name, &t.created, &old_bytes);
        if (t.fp == nullptr)
            fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
        if (old_bytes <= kCutAtOnceBytes) {
            // Little or nothing to free: emptied here, as opening it to be
            // emptied would.
            if (old_bytes > 0 && ftruncate(fileno(t.fp), 0) != 0)
                fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
            copy_header_region(pass, t.fp, name);
        } else {
            copy_header_region(pass, t.fp, name);
            t.create_number = pass.writers->next_number();
            pass.writers->hand_over_cut(t);
        }
    } else if (s.nPts == 0) {
        t.fp = fopen(name.c_str(), "wb");
        if (t.fp == nullptr)
            fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
        copy_header_region(pass, t.fp, name);
    } else {
        t.fp = fopen(name.c_str(), "ab");
        if (t.fp == nullptr)
            fail_pass(pass,
                      RunStatus::failure("Failed to open file %s in append mode\n", name.c_str()));
    }
}

// Hands the tile's last records and its closing over. When it is carried
// out at once (no writer threads, or `at_once`: nothing of the tile is in
// the writers' hands), a failure ends the run here.
void close_tile(InputPass &pass, TileOutput &t, bool at_once = false) {
    if (t.fp == nullptr) return;
    update_tileInfo(t);
    pass.writers->hand_over_close(t, at_once);
    if (at_once || pass.writers->threads() == 0) check_writers(pass);
}

// The open output of tile (row, col) outside the input's span (its header
// understates its extent), opened when a record first reaches it.
TileOutput &outside_output(InputPass &pass, uint16_t row, uint16_t col) {
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr && t.row == row && t.col == col) return t;
    }
    const TileStruct *held = find_tile(*pass.tiles, row, col);
    if (held != nullptr && held->nPts >= pass.tile_limit) fail_full_tile(pass, row, col);
    if (pass.outside_tiles.size() >= kMaxOpenOutsideSpan) {
        // Keep the number of open files bounded: the oldest one is closed and
        // will be appended to if it is reached again.
        close_tile(pass, pass.outside_tiles.front());
        pass.outside_tiles.erase(pass.outside_tiles.begin());
    }
    pass.outside_tiles.emplace_back();
    TileOutput &t = pass.outside_tiles.back();
    open_tile(pass, t, row, col);
    // This input's count of the tile starts when the input first reaches it.
    if (pass.outside_reached.insert(tile_key(row, col)).second) t.entry->tmpNPts = 0;
    return t;
}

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
        put_record<Length>(pass, pass.span_tiles[r * span.cols + c], record, pt);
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
    for_each_copy(*pass.grid, i, j, i_dbl, j_dbl, pass.job.bb, [&](uint32_t row, uint32_t col) {
        write_record<Length>(pass, record, pt, row, col);
    });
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
                        const XYPair *units, size_t count) {
    const Locator &locate = pass.job.locate;
    const size_t length = Length != 0 ? Length : pass.record_length;
    TileOutput *const tiles = pass.span_tiles.data();
    for (size_t n = 0; n < count; ++n) {
        const unsigned char *record = records + n * length;
        const int32_t code = codes[n];
        if (code == kOffSpan) {
            write_any_record<Length, Copies>(pass, record);
            continue;
        }
        const Point pt{locate.real(record), locate.Z(record)};
        put_record<Length>(pass, tiles[span_slot(code)], record, pt);
        if (Copies && near_an_edge(code)) {
            const XYPair u = units[n];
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
    XYPair units[kChunkRecords];
    for (size_t first = from; first < block.count; first += kChunkRecords) {
        const size_t chunk =
            block.count - first < kChunkRecords ? block.count - first : kChunkRecords;
        const unsigned char *base = block.records + first * length;
        locate_records(pass.job, base, chunk, codes, Copies ? units : nullptr);
        distribute_located<Length, Copies>(pass, base, codes, units, chunk);
    }
}

// Appends span slot s's run of a gathered block to its tile: the records
// are copied into the tile's pending buffer by the tile's writer, at the
// places and with the flushes that appending them one by one would give,
// and the run's statistics are merged into the tile's. The run does not
// pass the tile's limit.
template <size_t Length>
void put_run(InputPass &pass, TileOutput &t, const RecordBlock &block, size_t s, uint64_t base) {
    const GatheredBlock &g = *block.gathered;
    const size_t length = Length != 0 ? Length : pass.record_length;
    const uint32_t first = g.first[s];
    const uint32_t n = g.count(s);
    const unsigned char *const run = g.bytes.data() + static_cast<size_t>(first) * length;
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
        if (t.used == 0 && n - done > fit) {
            // A whole buffer's worth lies in the run, and so does the record
            // whose coming writes it: the run's bytes are written in place.
            pass.reader->hold(block);
            pass.writers->hand_over_run(
                t,
                base | static_cast<uint64_t>(g.order(s, first + done + static_cast<uint32_t>(fit)))
                           << 1,
                run + static_cast<size_t>(done) * length, fit * length, *pass.reader, block.slot);
            done += static_cast<uint32_t>(fit);
            check_writers(pass);
            set_stop(pass, t, done);
            continue;
        }
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(fit, n - done));
        pass.reader->hold(block);
        pass.writers->copy_in(t, t.used, run + static_cast<size_t>(done) * length,
                              static_cast<size_t>(take) * length, *pass.reader, block.slot);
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
    switch (pass.record_length) {
        case 20:
            return distribute_any<20, Copies>(pass, block, base);
        case 26:
            return distribute_any<26, Copies>(pass, block, base);
        case 28:
            return distribute_any<28, Copies>(pass, block, base);
        case 34:
            return distribute_any<34, Copies>(pass, block, base);
        // LAS 1.4 point formats 6 to 8.
        case 30:
            return distribute_any<30, Copies>(pass, block, base);
        case 36:
            return distribute_any<36, Copies>(pass, block, base);
        case 38:
            return distribute_any<38, Copies>(pass, block, base);
        default:
            return distribute_any<0, Copies>(pass, block, base);
    }
}

// The writes of one block (and of one input's closing) are numbered from
// the block's own base, in the single-threaded order of writes; the blocks
// are numbered through the whole run.
constexpr unsigned kOrderBits = 22;

uint64_t next_order_base(InputPass &pass) {
    return ++*pass.blocks_numbered << kOrderBits;
}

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

// Shows the overview a block, before its records go to the tiles. Records it
// holds beyond its limit go out to its file once the writers are settled.
void feed_overview(InputPass &pass, const RecordBlock &block) {
    if (!pass.overview->take(block.records, block.count, pass.record_length, pass.job.locate))
        return;
    settle_writers(pass);
    RunStatus written = pass.overview->write_out(fileno(pass.in), *pass.ph, *pass.filename);
    if (written.failed()) fail_pass(pass, std::move(written));
}

// A span tile still without records has no file, and leaves the statistics.
void drop_if_empty(InputPass &pass, const TileOutput &t) {
    if (t.entry->nPts != 0) return;
    remove(tile_name(pass, t.row, t.col).c_str());
    pass.tiles->erase(tile_key(t.row, t.col));
}

void report_and_close(InputPass &pass) {
    progress_erase();
    for (auto &t : pass.span_tiles) update_tileInfo(t);
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr) update_tileInfo(t);
    }
    // Every record of the input has been handed over: a write that failed
    // is reported before the report, where the single-threaded run meets it.
    settle_writers(pass);

    // The tiles this input reached, rows from the south and, within a row,
    // columns from the west; the counts are right-aligned to the widest.
    std::vector<uint32_t> reached;
    for (const auto &t : pass.span_tiles) reached.push_back(tile_key(t.row, t.col));
    reached.insert(reached.end(), pass.outside_reached.begin(), pass.outside_reached.end());
    std::sort(reached.begin(), reached.end());
    printf("Distributed to\n");
    int width = 0;
    for (const uint32_t key : reached) {
        const int digits = snprintf(nullptr, 0, "%" PRIu64,
                                    find_tile(*pass.tiles, key_row(key), key_col(key))->tmpNPts);
        if (digits > width) width = digits;
    }
    for (const uint32_t key : reached) {
        const TileCount n = find_tile(*pass.tiles, key_row(key), key_col(key))->tmpNPts;
        if (n != 0)
            printf("%s ( %*" PRIu64 " returns )\n",
                   pass.shown->name(key_row(key), key_col(key)).c_str(), width, n);
    }
    printf("\n");

    // Close the span's tiles in order, deleting those left empty, then the
    // tiles outside the span. Without writer threads, or when the tiles hold
    // little, the loop closes each tile (and reports its failure) before the
    // next; otherwise the writers close them together, and they are then
    // gone through in the same order.
    size_t pending = 0;
    for (const auto &t : pass.span_tiles) pending += t.used;
    for (const auto &t : pass.outside_tiles) pending += t.used;
    const bool at_once = pass.writers->threads() == 0 || pending < kCloseAtOnceBytes;
    pass.writers->number_from(next_order_base(pass));
    for (auto &t : pass.span_tiles) {
        close_tile(pass, t, at_once);
        if (at_once) drop_if_empty(pass, t);
    }
    for (auto &t : pass.outside_tiles) close_tile(pass, t, at_once);
    if (at_once) return;
    const auto failure = pass.writers->settle();
    for (auto &t : pass.span_tiles) {
        if (failure && failure->number == t.close_number) fail_write(pass, *failure);
        drop_if_empty(pass, t);
    }
    if (failure) fail_write(pass, *failure);
}

void distribute_input(InputPass &pass) {
    const TileSpan &s = pass.span;
    const uint64_t declared = pass.declared;

    // Open the span's tiles, creating those that hold no points yet.
    const SpanGrid &span = pass.job.span;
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
    for (auto &t : pass.span_tiles) t.entry->tmpNPts = 0;

    // The reader was started on the input when it was opened.
    uint64_t done = 0;
    while (const RecordBlock *block = pass.reader->next()) {
        if (pass.overview != nullptr) feed_overview(pass, *block);
        distribute_block(pass, *block);
        done += block->count;
        progress_advance(block->count);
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

// What locating the records of the input with header `ph` needs, with its
// span of tiles.
LocateJob input_job(const LAS12Header *ph, const Tile *pTile, double TileSize, double Tile_Buffer,
                    size_t record_length, TileSpan *span) {
    const TileSpan s = input_tile_span(ph, pTile, TileSize, Tile_Buffer);
    *span = s;
    LocateJob job;
    job.locate = make_locator(ph, *pTile, TileSize);
    job.record_length = record_length;
    job.grid = pTile;
    job.bb = Tile_Buffer / TileSize;
    job.copies = Tile_Buffer > 0;
    job.span.row_min = s.row_min;
    job.span.col_min = s.col_min;
    job.span.rows = s.row_min <= s.row_max ? s.row_max - s.row_min + 1u : 0u;
    job.span.cols = s.col_min <= s.col_max ? s.col_max - s.col_min + 1u : 0u;
    return job;
}

// An input of the list opened for its turn, its header checked against the
// survey: opened (and its reading started) while the input before it ends,
// with any failure kept for its turn to report.
struct OpenedInput {
    std::string filename;
    FILE *in = nullptr;
    LAS14Header header{};  // as many bytes as the inputs' layout gives
    TileSpan span{};
    LocateJob job{};
    RunStatus status;
};

// Opens the list's next input into *next and starts reading it; false at
// the end of the list.
bool open_next_input(InputCursor &list, const SurveyResult &survey, const Tile *pTile,
                     double TileSize, double Tile_Buffer, const LasLayout &layout,
                     InputReader &reader, OpenedInput *next) {
    if (!list.next(next->filename)) return false;
    next->in = nullptr;
    next->status = {};
    const std::string &filename = next->filename;
    const LAS12Header *ph = &next->header.base;
    FILE *in = nullptr;
    RunStatus opened = open_input_header(filename, &next->header, layout.header_size,
                                         "\nCannot open %s for point distribution to tiles\n", &in);
    if (opened.failed()) {
        next->status = std::move(opened);
        return true;
    }
    if (RunStatus s = check_input_unchanged(filename, ph, survey); s.failed()) {
        fclose(in);
        next->status = std::move(s);
        return true;
    }
    // The input is read once from start to end: a hint for read-ahead.
    posix_fadvise(fileno(in), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (fseeko(in, ph->OffsetToData, SEEK_SET) != 0) {
        fclose(in);
        next->status =
            RunStatus::failure("\nCannot move to the point data of %s\n", filename.c_str());
        return true;
    }
    next->in = in;
    next->job = input_job(ph, pTile, TileSize, Tile_Buffer, layout.record_length, &next->span);
    next->job.return_mask = layout.return_mask;
    reader.start(fileno(in), ph->OffsetToData, header_point_count(next->header), next->job);
    return true;
}

// Gives up an input opened ahead of its turn: the run ends before it.
void close_ahead(InputReader &reader, OpenedInput &next) {
    if (next.in == nullptr) return;
    reader.stop();
    fclose(next.in);
    next.in = nullptr;
}

// The value of a positive whole number in decimal digits (at most
// kMaxDistributionThreads, for any larger one), or 0 for any other text.
unsigned positive_count(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    unsigned value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = std::min(value * 10 + static_cast<unsigned>(*c - '0'), kMaxDistributionThreads + 1);
    }
    return std::min(value, kMaxDistributionThreads);
}

// The helpers of a distribution and the parts they serve. With one helper,
// a writer (the loop reads, locates and distributes every record); with
// more, helpers that read and gather the blocks into runs per tile, or copy
// the runs into the tiles' buffers and write them, whichever waits. The
// pipeline holds read blocks and full buffers for helpers half and half.
// The helpers end before the parts they serve, once the writers have
// nothing left in hand.
struct DistributionThreads {
    WorkPool pool;
    unsigned readers;
    TileWriters writers;
    InputReader reader;

    explicit DistributionThreads(size_t record_length)
        : pool(distribution_threads() - 1),
          readers(pool.threads() < 2 ? 0 : (pool.threads() + 1) / 2),
          writers(pool.threads(), pool.threads() - readers, &pool.wakeup()),
          reader(readers, record_length, &pool.wakeup()) {
        pool.serve(&writers, readers > 0 ? &reader : nullptr);
    }
    ~DistributionThreads() {
        writers.stop();
        pool.stop();
    }
    DistributionThreads(const DistributionThreads &) = delete;
    DistributionThreads &operator=(const DistributionThreads &) = delete;
};

// What a distribution keeps from one input to the next.
struct DistributionRun {
    const Tile *grid = nullptr;
    LasLayout layout;
    const TileNames *files = nullptr;  // the tile files written
    const TileNames *shown = nullptr;  // the names the report gives them
    uint32_t filecount = 0;            // inputs in the whole list
    Overview *overview = nullptr;
    TileInfoMap *tiles = nullptr;  // the statistics of the run's tiles
    uint32_t position = 0;         // of the input in hand in the whole list, from 1
    uint64_t blocks_numbered = 0;  // blocks whose writes were numbered (next_order_base)
    std::set<uint32_t> reached;    // tile_key of every tile reached
};

// Announces the input in hand, `input` (its header in `header`), and gives
// its pass.
InputPass start_pass(DistributionRun &run, DistributionThreads &threads, const OpenedInput &input,
                     const LAS14Header &header) {
    ++run.position;
    const uint64_t declared = header_point_count(header);
    printf("\rProcessing %" PRIu64 " returns in file %s (%" PRIu32 " / %" PRIu32 ")\n", declared,
           input.filename.c_str(), run.position, run.filecount);
    progress_input(declared);

    InputPass pass;
    pass.filename = &input.filename;
    pass.in = input.in;
    pass.ph = &header.base;
    pass.declared = declared;
    pass.position = run.position;
    pass.grid = run.grid;
    pass.files = run.files;
    pass.shown = run.shown;
    pass.record_length = run.layout.record_length;
    pass.tile_limit = run.layout.tile_limit;
    pass.span = input.span;
    pass.job = input.job;
    pass.writers = &threads.writers;
    pass.reader = &threads.reader;
    pass.overview = run.overview;
    pass.tiles = run.tiles;
    pass.blocks_numbered = &run.blocks_numbered;
    return pass;
}

// After an input's pass: the tiles it reached join the run's, the
// overview's records may go out after the input's closed tiles, and the
// input is closed.
RunStatus end_input(DistributionRun &run, const InputPass &pass) {
    for (const auto &t : pass.span_tiles) run.reached.insert(tile_key(t.row, t.col));
    run.reached.insert(pass.outside_reached.begin(), pass.outside_reached.end());
    if (run.overview != nullptr) {
        RunStatus s = run.overview->end_input(fileno(pass.in), *pass.ph, *pass.filename);
        if (s.failed()) return s;
    }
    fclose(pass.in);
    return {};
}

// Every tile the run reached, in tile_key order, with the records of its file.
void list_reached(const DistributionRun &run, std::vector<ReachedTile> &tiles) {
    tiles.clear();
    tiles.reserve(run.reached.size());
    for (const uint32_t key : run.reached) {
        const TileStruct *held = find_tile(*run.tiles, key_row(key), key_col(key));
        tiles.push_back({key, held == nullptr ? TileCount{0} : held->nPts});
    }
}

}  // namespace

unsigned distribution_threads() {
    const unsigned asked = positive_count(getenv("KAVELIN_THREADS"));
    if (asked != 0) return asked;
    // The processors this process may run on (taskset and cgroups narrow
    // them), or those of the machine.
    unsigned cpus = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0 && (cpus == 0 || static_cast<unsigned>(n) < cpus))
            cpus = static_cast<unsigned>(n);
    }
    if (cpus == 0) cpus = 1;
    return std::min(cpus, kDefaultThreadCap);
}

RunStatus distribute_points(const SurveyInputs &inputs, const SurveyResult &survey,
                            const Tile *pTile, double TileSize, double Tile_Buffer,
                            const TileNames &tileNames, LAS14Header *ph12, TileInfoMap *tiles,
                            std::vector<ReachedTile> *reached_tiles, const ListStretch *stretch,
                            Overview *overview) {
    DistributionRun run;
    run.grid = pTile;
    run.layout = inputs_layout(survey);
    run.files = &tileNames;
    run.shown = stretch != nullptr ? &stretch->shown : &tileNames;
    run.filecount = stretch != nullptr ? stretch->filecount : survey.filecount;
    run.overview = overview;
    run.tiles = tiles;
    run.position = stretch != nullptr ? stretch->first - 1 : 0;
    DistributionThreads threads(run.layout.record_length);
    const LasLayout &layout = run.layout;
    InputReader &reader = threads.reader;

    progress_begin(survey.total_points);
    // Each input is opened, and its reading started, once the blocks of
    // the one before have all been taken; its turn comes when that one has
    // been reported and closed.
    OpenedInput current;
    OpenedInput next;
    InputCursor list(inputs);
    bool more =
        open_next_input(list, survey, pTile, TileSize, Tile_Buffer, layout, reader, &current);
    while (more) {
        if (current.status.failed()) return std::move(current.status);
        *ph12 = current.header;
        InputPass pass = start_pass(run, threads, current, *ph12);
        try {
            distribute_input(pass);
            more =
                open_next_input(list, survey, pTile, TileSize, Tile_Buffer, layout, reader, &next);
            report_and_close(pass);
        } catch (PassFailure &failure) {
            // The writers and the reader have stopped; the input and the
            // tile files still open are left as a failed run leaves them.
            close_ahead(reader, next);
            return std::move(failure.status);
        }
        if (RunStatus s = end_input(run, pass); s.failed()) return s;
        current = std::move(next);
        next = OpenedInput{};
    }
    list_reached(run, *reached_tiles);
    return {};
}
