// The tile files of an input's pass (see tile_files.h).
#include "distribution/tile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"

namespace {

// An earlier tile file up to this length is emptied by the loop itself when
// its tile starts afresh; a longer one is cut by the tile's writer, so that
// freeing the old bytes does not hold the loop up.
constexpr off_t kCutAtOnceBytes = 256 << 10;

void flush_tile(InputPass &pass, TileOutput &t) {
    if (t.used == 0) return;
    pass.writers->hand_over_records(t);
    check_writers(pass);
    set_stop(pass, t);
}

// Writes what a new LAZ tile starts with: the region the pass made (the
// LAS twin's bytes with the tiles' LASzip record), the 8 bytes of the chunk
// table's offset, all of it out of the stream before the tile's sequence
// writes after it.
void write_laz_start(InputPass &pass, TileOutput &t, const std::string &tile) {
    static const unsigned char pointer[8] = {};
    const std::vector<unsigned char> &region = *pass.region;
    if (fwrite(region.data(), 1, region.size(), t.fp) != region.size() ||
        fwrite(pointer, 1, sizeof pointer, t.fp) != sizeof pointer || fflush(t.fp) != 0)
        fail_pass(pass, RunStatus::failure("\nFailed to write the header to tile file %s\n",
                                           tile.c_str()));
    t.entry->laz = start_sequence(region.size());
}

// Copies the input's bytes from its start up to OffsetToData (the header, any
// header bytes beyond 227 and the variable length records) to a new tile; a
// LAZ input's, or those of a LAZ tile, as the pass made them.
void copy_header_region(InputPass &pass, TileOutput &t, const std::string &tile) {
    FILE *out = t.fp;
    if (pass.compressed != nullptr) return write_laz_start(pass, t, tile);
    if (!pass.region->empty()) {
        if (fwrite(pass.region->data(), 1, pass.region->size(), out) != pass.region->size())
            fail_pass(pass, RunStatus::failure("\nFailed to write the header to tile file %s\n",
                                               tile.c_str()));
        return;
    }
    const int fd = fileno(pass.in);
    unsigned char chunk[65536];
    off_t done = 0;
    const off_t total = pass.ph->OffsetToData;
    while (done < total) {
        const size_t want = static_cast<size_t>(
            total - done < static_cast<off_t>(sizeof chunk) ? total - done : sizeof chunk);
        const ssize_t got = pread(fd, chunk, want, done);
        if (got <= 0)
            fail_pass(
                pass,
                RunStatus::failure(
                    "%s",
                    ends_before_points_message(*pass.filename, pass.ph->OffsetToData).c_str()));
        if (fwrite(chunk, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got))
            fail_pass(pass, RunStatus::failure("\nFailed to write the header to tile file %s\n",
                                               tile.c_str()));
        done += got;
    }
}

// Opens tile file `name` for a fresh start without emptying it; null when
// it can be neither opened nor created. *created: the file did not exist;
// *old_bytes: the length of the regular file that did. A LAZ tile (`reads`)
// is opened for reading too: its records in wait are read back.
FILE *open_for_fresh_start(const std::string &name, bool reads, bool *created, off_t *old_bytes) {
    const int access = reads ? O_RDWR : O_WRONLY;
    for (;;) {
        int fd = open(name.c_str(), access | O_CREAT | O_EXCL, 0666);
        *created = fd >= 0;
        *old_bytes = 0;
        if (fd < 0 && errno == EEXIST) {
            fd = open(name.c_str(), access);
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

}  // namespace

// A record that cannot simply be appended: the tile is at its limit, or its
// buffer is full.
void make_room(InputPass &pass, TileOutput &t) {
    if (t.stats.records == t.room) fail_full_tile(pass, t.row, t.col);
    flush_tile(pass, t);
}

// Opens a tile's file, creating it with the input's header region when the
// tile holds no records yet. The loop opens files itself, after the writers
// are settled (unless `settled` says they need not be: they are, but for the
// fresh starts of the tiles opened just before, or the tile is only to be
// appended to and nothing of it is in their hands): nothing is opened,
// created or replaced after a failure the loop knows of. With writer threads, a file that exists is
// not emptied as it is opened: the loop writes the input's header region over
// its first bytes, and the tile's writer cuts off whatever lies beyond.
void open_tile(InputPass &pass, TileOutput &t, uint16_t row, uint16_t col, bool settled) {
    if (settled)
        check_writers(pass);
    else
        settle_writers(pass);
    const std::string name = tile_name(pass, row, col);
    TileEntry *entry = nullptr;
    RunStatus reached = reach_tile(*pass.tiles, row, col, &entry);
    if (reached.failed()) fail_pass(pass, reached);
    const TileCount held = entry->stats.records;
    t.entry = entry;
    // This input's count of the tile starts when the input first reaches it.
    t.input_records = &pass.input_records[tile_key(row, col)];
    t.row = row;
    t.col = col;
    t.room = pass.tile_limit - held;
    t.stats = TileStats::start();
    pass.writers->open(t);
    set_stop(pass, t);
    t.create_number = 0;
    t.created = false;
    t.laz = pass.compressed != nullptr ? &entry->laz : nullptr;
    // The input that creates a tile's file (its extended VLRs follow the
    // tile's records in LAS 1.4).
    if (held == 0) entry->creator = pass.position;
    if (held == 0 && pass.writers->threads() > 0) {
        off_t old_bytes = 0;
        t.fp = open_for_fresh_start(name, t.laz != nullptr, &t.created, &old_bytes);
        if (t.fp == nullptr)
            fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
        if (old_bytes <= kCutAtOnceBytes) {
            // Little or nothing to free: emptied here, as opening it to be
            // emptied would.
            if (old_bytes > 0 && ftruncate(fileno(t.fp), 0) != 0)
                fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
            copy_header_region(pass, t, name);
        } else {
            copy_header_region(pass, t, name);
            t.create_number = pass.writers->next_number();
            pass.writers->hand_over_cut(t);
        }
    } else if (held == 0) {
        t.fp = fopen(name.c_str(), t.laz != nullptr ? "w+b" : "wb");
        if (t.fp == nullptr)
            fail_pass(pass, RunStatus::failure("%s", tile_open_message(name).c_str()));
        copy_header_region(pass, t, name);
    } else {
        // A LAZ tile is written at the places its sequence keeps, not appended.
        t.fp = fopen(name.c_str(), pass.compressed != nullptr ? "r+b" : "ab");
        if (t.fp == nullptr)
            fail_pass(pass,
                      RunStatus::failure("Failed to open file %s in append mode\n", name.c_str()));
    }
}

// Hands the tile's last records and its closing over. When it is carried
// out at once (no writer threads, or `at_once`: nothing of the tile is in
// the writers' hands), a failure ends the run here.
void close_tile(InputPass &pass, TileOutput &t, bool at_once) {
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
    const TileEntry *held = find_tile(*pass.tiles, row, col);
    if (held != nullptr && held->stats.records >= pass.tile_limit) fail_full_tile(pass, row, col);
    if (pass.outside_tiles.size() >= kMaxOpenOutsideSpan) {
        // Keep the number of open files bounded: the oldest one is closed and
        // will be appended to if it is reached again.
        TileOutput &oldest = pass.outside_tiles.front();
        pass.closed_outside.insert(tile_key(oldest.row, oldest.col));
        close_tile(pass, oldest);
        pass.outside_tiles.erase(pass.outside_tiles.begin());
    }
    pass.outside_tiles.emplace_back();
    TileOutput &t = pass.outside_tiles.back();
    // A tile that holds records is opened to be appended to, which changes
    // nothing of its file: the writers need not be settled first, unless
    // its last records of this input are still in their hands.
    const bool appended = held != nullptr && held->stats.records > 0 &&
                          pass.closed_outside.count(tile_key(row, col)) == 0;
    open_tile(pass, t, row, col, appended);
    return t;
}

TileOutput &reached_output(InputPass &pass, uint32_t slot) {
    const auto at = pass.reached_tiles.find(slot);
    if (at != pass.reached_tiles.end()) return at->second;
    const SpanGrid &span = pass.job.span;
    const auto row = static_cast<uint16_t>(span.row_min + slot / span.cols);
    const auto col = static_cast<uint16_t>(span.col_min + slot % span.cols);
    const TileEntry *held = find_tile(*pass.tiles, row, col);
    if (held != nullptr && held->stats.records >= pass.tile_limit) fail_full_tile(pass, row, col);
    if (pass.reached_tiles.size() >= kMostOpenReachedTiles) {
        // Keep the number of open files bounded: the oldest one is closed and
        // will be appended to if it is reached again.
        const auto oldest = pass.reached_tiles.find(pass.reached_order.front());
        pass.reached_order.pop_front();
        pass.closed_outside.insert(tile_key(oldest->second.row, oldest->second.col));
        close_tile(pass, oldest->second);
        pass.reached_tiles.erase(oldest);
    }
    TileOutput &t = pass.reached_tiles[slot];
    pass.reached_order.push_back(slot);
    // As for a tile outside the span: one that holds records is appended to
    // without settling the writers, unless this input closed it earlier.
    const bool appended = held != nullptr && held->stats.records > 0 &&
                          pass.closed_outside.count(tile_key(row, col)) == 0;
    open_tile(pass, t, row, col, appended);
    return t;
}

// A span tile still without records has no file, and leaves the statistics.
void drop_if_empty(InputPass &pass, const TileOutput &t) {
    if (t.entry->stats.records != 0) return;
    remove(tile_name(pass, t.row, t.col).c_str());
    pass.tiles->erase(tile_key(t.row, t.col));
}
