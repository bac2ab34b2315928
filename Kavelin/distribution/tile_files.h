// The tile files of an input's pass: opening a tile (creating its file with
// the input's header region when it holds no records yet, or appending to
// it), making room in its pending buffer, the tiles opened outside the
// input's span, closing a tile, and deleting the file of a span tile left
// without records. Only the record loop opens, creates and deletes files,
// after the writers are settled.
#ifndef KAVELIN_TILE_FILES_H
#define KAVELIN_TILE_FILES_H

#include <cstdint>

#include "distribution/pass_state.h"
#include "distribution/tile_writers.h"

constexpr size_t kMaxOpenOutsideSpan = 64;      // tiles opened for records outside the span
constexpr size_t kMostOpenReachedTiles = 1024;  // tiles of a wide span open at once

// Opens a tile's file, creating it with the input's header region when the
// tile holds no records yet. The loop opens files itself, after the writers
// are settled (unless `settled` says they need not be: they are, but for the
// fresh starts of the tiles opened just before, or the tile is only to be
// appended to and nothing of it is in their hands): nothing is opened,
// created or replaced after a failure the loop knows of. With writer threads, a file that exists is
// not emptied as it is opened: the loop writes the input's header region over
// its first bytes, and the tile's writer cuts off whatever lies beyond.
void open_tile(InputPass &pass, TileOutput &t, uint16_t row, uint16_t col, bool settled = false);

// Hands the tile's last records and its closing over. When it is carried
// out at once (no writer threads, or `at_once`: nothing of the tile is in
// the writers' hands), a failure ends the run here.
void close_tile(InputPass &pass, TileOutput &t, bool at_once = false);

// The open output of tile (row, col) outside the input's span (its header
// understates its extent), opened when a record first reaches it.
TileOutput &outside_output(InputPass &pass, uint16_t row, uint16_t col);

// The open output of the tile of slot `slot` of a wide span, opened when a
// record first reaches it (pass_state.h: reached_span); the oldest is closed
// first when kMostOpenReachedTiles are open.
__attribute__((noinline)) TileOutput &reached_output(InputPass &pass, uint32_t slot);
// The open output of the tile of slot `slot` of the input's span.
inline TileOutput &span_output(InputPass &pass, uint32_t slot) {
    if (!pass.reached_span) [[likely]]
        return pass.span_tiles[slot];
    return reached_output(pass, slot);
}

// A record that cannot simply be appended: the tile is at its limit, or its
// buffer is full.
__attribute__((noinline)) void make_room(InputPass &pass, TileOutput &t);

// A span tile still without records has no file, and leaves the statistics.
void drop_if_empty(InputPass &pass, const TileOutput &t);

#endif  // KAVELIN_TILE_FILES_H
