// The distribution of every point record into its tile and, within the
// buffer, into the neighbouring tiles.
//
// Inputs are read in large blocks of whole records, and each open tile
// collects its records in a buffer of its own that is written out when full
// and when the input is done, so the files written are byte for byte those of
// one write per record. While a tile is open its statistics are kept beside
// its buffer, updated record by record as update_tileInfo would update them,
// and handed over to _tileInfo before the report and when the tile closes.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "Kavelin.h"

namespace {

constexpr size_t kReadBlockBytes = 1u << 20;     // input read size, rounded to whole records
constexpr size_t kTileBufferBytes = 128u << 10;  // pending bytes per open tile
constexpr size_t kMaxOpenOutsideSpan = 64;       // tiles opened for records outside the span
constexpr size_t kChunkRecords = 256;            // records located in one go

// A pair of doubles, X then Y, worked on in one go and each exactly as on
// its own.
using XYPair = double __attribute__((vector_size(16)));
using XYStored = int32_t __attribute__((vector_size(8)));
using XYMask = int64_t __attribute__((vector_size(16)));  // a comparison of two pairs

// The stored X and Y of a record, as doubles.
inline XYPair stored_xy(const unsigned char *record) {
#if defined(__SSE2__)
    return std::bit_cast<XYPair>(
        _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i_u *>(record))));
#else
    XYStored stored;
    memcpy(&stored, record, sizeof stored);
    return __builtin_convertvector(stored, XYPair);
#endif
}

// The lanes in which a comparison holds: bit 0 for X, bit 1 for Y.
inline int lanes(XYMask m) {
#if defined(__SSE2__)
    return _mm_movemask_pd(std::bit_cast<__m128d>(m));
#else
    return (m[0] != 0 ? 1 : 0) | (m[1] != 0 ? 2 : 0);
#endif
}

// One open tile file, the records not yet written to it, and its statistics
// while it is open: the extremes so far, and the records this input added.
struct TileOutput {
    unsigned char *pending = nullptr;
    size_t used = 0;     // bytes pending
    size_t stop = 0;     // pending bytes beyond which a record needs a flush, or passes the limit
    uint32_t added = 0;  // records written since the statistics were last handed over
    uint32_t room = 0;   // records the tile can take before its count passes 4294967295
    XYPair low = {};     // Xmin, Ymin
    XYPair high = {};    // Xmax, Ymax
    double Zmin = 0;
    double Zmax = 0;
    uint32_t returns[8] = {};  // added records by the low three bits of bitfield
    uint16_t row = 0;
    uint16_t col = 0;
    TileStruct *stats = nullptr;  // the tile's entry in _tileInfo
    FILE *fp = nullptr;
    std::unique_ptr<unsigned char[]> buffer;  // owns `pending`
};

// Pending buffers of closed tiles, kept for the next tiles opened so that a
// survey of many small inputs does not take fresh memory for every tile.
std::vector<std::unique_ptr<unsigned char[]>> spare_buffers;

std::unique_ptr<unsigned char[]> take_buffer() {
    if (spare_buffers.empty())
        return std::unique_ptr<unsigned char[]>(new unsigned char[kTileBufferBytes]);
    std::unique_ptr<unsigned char[]> b = std::move(spare_buffers.back());
    spare_buffers.pop_back();
    return b;
}

// Everything that lives while one input is distributed.
struct InputPass {
    const std::string *filename = nullptr;
    FILE *in = nullptr;
    const LAS12Header *ph = nullptr;
    const Tile *grid = nullptr;
    const TileNames *files = nullptr;  // the tile files written
    const TileNames *shown = nullptr;  // the names the report gives them
    size_t record_length = 0;
    double TileSize = 0;
    double Tile_Buffer = 0;
    TileSpan span{};  // from the input's header
    unsigned span_rows = 0;
    unsigned span_cols = 0;
    std::vector<TileOutput> span_tiles;     // row-major over the span
    std::vector<TileOutput> outside_tiles;  // opened for records outside the span
    std::set<uint32_t> outside_reached;     // tile_key of every tile reached outside the span
    bool failing = false;
};

InputPass *current_pass = nullptr;

// Writes out what every open tile holds, quietly: the run is ending anyway.
void flush_quietly(InputPass &pass) {
    auto flush = [](TileOutput &t) {
        if (t.fp != nullptr && t.used > 0) fwrite(t.pending, 1, t.used, t.fp);
        t.used = 0;
    };
    for (auto &t : pass.span_tiles) flush(t);
    for (auto &t : pass.outside_tiles) flush(t);
}

// Ends the run during an input's pass. The records already taken from the
// input are written to their tiles first, as a record-at-a-time copy would
// have left them.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_pass(const char *format, ...) {
    progress_erase();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    if (current_pass != nullptr && !current_pass->failing) {
        current_pass->failing = true;
        flush_quietly(*current_pass);
    }
    end_run();
}

std::string tile_name(const InputPass &pass, uint16_t row, uint16_t col) {
    return pass.files->name(row, col);
}

[[noreturn]] void fail_full_tile(InputPass &pass, uint16_t row, uint16_t col) {
    fail_pass("\nTile file %s would hold more than 4294967295 point records\n",
              pass.shown->name(row, col).c_str());
}

// Sets where appending must stop: where the buffer is full, or before the
// record that would pass the tile's limit of 4294967295 records.
void set_stop(const InputPass &pass, TileOutput &t) {
    const uint64_t left = static_cast<uint64_t>(t.room - t.added) * pass.record_length;
    t.stop = left < kTileBufferBytes - t.used ? t.used + left : kTileBufferBytes;
}

void flush_tile(InputPass &pass, TileOutput &t) {
    if (t.used == 0) return;
    if (fwrite(t.pending, 1, t.used, t.fp) != t.used) {
        t.used = 0;
        fail_pass("\nFailed to write point records to tile file %s\n",
                  tile_name(pass, t.row, t.col).c_str());
    }
    t.used = 0;
    set_stop(pass, t);
}

// A record that cannot simply be appended: the tile is at its limit, or its
// buffer is full.
__attribute__((noinline)) void make_room(InputPass &pass, TileOutput &t) {
    if (t.added == t.room) fail_full_tile(pass, t.row, t.col);
    flush_tile(pass, t);
}

// Hands an open tile's statistics over to _tileInfo.
void settle_statistics(TileOutput &t) {
    TileStruct &s = *t.stats;
    s.nPts += t.added;
    s.tmpNPts += t.added;
    s.Xmin = t.low[0];
    s.Ymin = t.low[1];
    s.Zmin = t.Zmin;
    s.Xmax = t.high[0];
    s.Ymax = t.high[1];
    s.Zmax = t.Zmax;
    for (int k = 1; k <= 5; ++k) s.Ret[k - 1] += t.returns[k];
    t.room -= t.added;
    t.added = 0;
    for (auto &n : t.returns) n = 0;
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
            fail_pass("\nFile %s ends before its point data at byte %u\n", pass.filename->c_str(),
                      pass.ph->OffsetToData);
        if (fwrite(chunk, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got))
            fail_pass("\nFailed to write the header to tile file %s\n", tile.c_str());
        done += got;
    }
}

void open_tile(InputPass &pass, TileOutput &t, uint16_t row, uint16_t col) {
    const std::string name = tile_name(pass, row, col);
    TileStruct &s = reach_tile(row, col);
    t.stats = &s;
    t.row = row;
    t.col = col;
    t.used = 0;
    t.added = 0;
    t.room = UINT32_MAX - s.nPts;
    set_stop(pass, t);
    t.low = XYPair{s.Xmin, s.Ymin};
    t.high = XYPair{s.Xmax, s.Ymax};
    t.Zmin = s.Zmin;
    t.Zmax = s.Zmax;
    for (auto &n : t.returns) n = 0;
    if (!t.buffer) t.buffer = take_buffer();
    t.pending = t.buffer.get();
    if (s.nPts == 0) {
        t.fp = fopen(name.c_str(), "wb");
        if (t.fp == nullptr) fail_pass("Failed to open file %s for reading\n", name.c_str());
        copy_header_region(pass, t.fp, name);
    } else {
        t.fp = fopen(name.c_str(), "ab");
        if (t.fp == nullptr) fail_pass("Failed to open file %s in append mode\n", name.c_str());
    }
}

void close_tile(InputPass &pass, TileOutput &t) {
    if (t.fp == nullptr) return;
    flush_tile(pass, t);
    settle_statistics(t);
    FILE *fp = t.fp;
    t.fp = nullptr;
    t.pending = nullptr;
    spare_buffers.push_back(std::move(t.buffer));
    const bool failed = ferror(fp) != 0;
    if (fclose(fp) != 0 || failed)
        fail_pass("\nFailed to write tile file %s\n", tile_name(pass, t.row, t.col).c_str());
}

// The open output of tile (row, col) outside the input's span (its header
// understates its extent), opened when a record first reaches it.
TileOutput &outside_output(InputPass &pass, uint16_t row, uint16_t col) {
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr && t.row == row && t.col == col) return t;
    }
    const TileStruct *held = find_tile(row, col);
    if (held != nullptr && held->nPts == UINT32_MAX) fail_full_tile(pass, row, col);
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
    if (pass.outside_reached.insert(tile_key(row, col)).second) t.stats->tmpNPts = 0;
    return t;
}

// A record's real coordinates, worked out once for all the tiles that
// receive it.
struct Point {
    XYPair xy;  // X, Y
    double Z;
};

// Appends one record to an open tile's pending records and adds it to the
// tile's statistics as update_tileInfo does.
template <size_t Length>
[[gnu::always_inline]] inline void put_record(InputPass &pass, TileOutput &t,
                                              const unsigned char *record, const Point &pt) {
    const size_t length = Length != 0 ? Length : pass.record_length;
    if (t.used + length > t.stop) make_room(pass, t);
    memcpy(t.pending + t.used, record, length);
    t.used += length;
    t.added += 1;
    t.high = pt.xy > t.high ? pt.xy : t.high;
    t.low = pt.xy < t.low ? pt.xy : t.low;
    t.Zmax = pt.Z > t.Zmax ? pt.Z : t.Zmax;
    t.Zmin = pt.Z < t.Zmin ? pt.Z : t.Zmin;
    t.returns[record[offsetof(ReturnStruct, bitfield)] & 7] += 1;
}

// The span's open tiles, as the record loop addresses them.
struct SpanTiles {
    TileOutput *tiles;
    unsigned row_min;
    unsigned col_min;
    unsigned rows;
    unsigned cols;
};

template <size_t Length>
[[gnu::always_inline]] inline void write_record(InputPass &pass, const SpanTiles &span,
                                                const unsigned char *record, const Point &pt,
                                                unsigned row, unsigned col) {
    // Rows and columns below the span wrap round to large values.
    const unsigned r = row - span.row_min;
    const unsigned c = col - span.col_min;
    if (r < span.rows && c < span.cols) {
        put_record<Length>(pass, span.tiles[r * span.cols + c], record, pt);
    } else {
        put_record<0>(pass,
                      outside_output(pass, static_cast<uint16_t>(row), static_cast<uint16_t>(col)),
                      record, pt);
    }
}

// Writes the buffer copies of a record in tile (i, j), at (j_dbl, i_dbl) in
// tile units, in the order of the eight tests.
template <size_t Length>
__attribute__((noinline)) void write_copies(InputPass &pass, const SpanTiles &span,
                                            const unsigned char *record, const Point &pt,
                                            uint32_t i, uint32_t j, double i_dbl, double j_dbl,
                                            double bb) {
    const Tile &grid = *pass.grid;
    const bool east = j < grid.Cols - 1u && (j + 1) - j_dbl < bb;
    const bool west = j != 0 && j_dbl - j < bb;
    const bool north = i < grid.Rows - 1u && (i + 1) - i_dbl < bb;
    const bool south = i != 0 && i_dbl - i < bb;
    if (east) write_record<Length>(pass, span, record, pt, i, j + 1);
    if (west) write_record<Length>(pass, span, record, pt, i, j - 1);
    if (north) write_record<Length>(pass, span, record, pt, i + 1, j);
    if (south) write_record<Length>(pass, span, record, pt, i - 1, j);
    if (east && north) write_record<Length>(pass, span, record, pt, i + 1, j + 1);
    if (west && north) write_record<Length>(pass, span, record, pt, i + 1, j - 1);
    if (east && south) write_record<Length>(pass, span, record, pt, i - 1, j + 1);
    if (west && south) write_record<Length>(pass, span, record, pt, i - 1, j - 1);
}

// Real coordinates and positions in tile units of the records of one input:
// X × XScaleFactor + XOffset, and (X − XMin) ÷ TileSize; Y likewise.
struct Locator {
    XYPair scale;
    XYPair offset;
    XYPair origin;
    XYPair size;
    double ZScale;
    double ZOffset;

    XYPair real(const unsigned char *record) const {
        return stored_xy(record) * scale + offset;
    }
    XYPair units(XYPair xy) const {
        return (xy - origin) / size;
    }
    double Z(const unsigned char *record) const {
        int32_t stored;
        memcpy(&stored, record + offsetof(ReturnStruct, Z), sizeof stored);
        return stored * ZScale + ZOffset;
    }
};

// A record whose tile is not in the span or that does not lie plainly inside
// the grid: the grid's outer edges are folded as tile_index does, a record
// outside the grid ends the run, and the record is written wherever its tile
// is.
template <size_t Length, bool Copies>
__attribute__((noinline)) void write_any_record(InputPass &pass, const SpanTiles &span,
                                                const Locator &locate, const unsigned char *record,
                                                double bb) {
    const Point pt{locate.real(record), locate.Z(record)};
    const XYPair units = locate.units(pt.xy);
    const double i_dbl = units[1];
    const double j_dbl = units[0];
    uint16_t i16 = 0;
    uint16_t j16 = 0;
    if (!tile_index(i_dbl, pass.grid->Rows, &i16) || !tile_index(j_dbl, pass.grid->Cols, &j16)) {
        fail_pass("\nPoint at X %.3f, Y %.3f in file %s lies outside the tile grid\n", pt.xy[0],
                  pt.xy[1], pass.filename->c_str());
    }
    write_record<Length>(pass, span, record, pt, i16, j16);
    if (Copies) write_copies<Length>(pass, span, record, pt, i16, j16, i_dbl, j_dbl, bb);
}

// Distributes `count` whole records of Length bytes (0: the input's record
// length) to their tiles and, with Copies, to the neighbouring tiles within
// the buffer. Records are located a chunk at a time, then written in order.
template <size_t Length, bool Copies>
__attribute__((noinline)) void distribute_records(InputPass &pass, const unsigned char *records,
                                                  size_t count) {
    const Tile &grid = *pass.grid;
    const LAS12Header *ph = pass.ph;
    const Locator locate{
        {ph->XScaleFactor, ph->YScaleFactor}, {ph->XOffset, ph->YOffset}, {grid.XMin, grid.YMin},
        {pass.TileSize, pass.TileSize},       ph->ZScaleFactor,           ph->ZOffset};
    const double bb = pass.Tile_Buffer / pass.TileSize;
    const size_t length = Length != 0 ? Length : pass.record_length;
    const SpanTiles span{pass.span_tiles.data(), pass.span.row_min, pass.span.col_min,
                         pass.span_rows, pass.span_cols};
    // The span's corners in tile units. A position from `low` up to, not
    // including, `high` has its tile in the span, and as the span lies
    // inside the grid, that tile is the floor of the position, which is
    // its truncation since the position is not negative.
    const XYPair low = {static_cast<double>(span.col_min), static_cast<double>(span.row_min)};
    const XYPair high = {static_cast<double>(span.col_min + span.cols),
                         static_cast<double>(span.row_min + span.rows)};

    const XYPair bbs = {bb, bb};

    XYPair xy[kChunkRecords];
    XYPair units[kChunkRecords];
    int32_t slot[kChunkRecords];  // index into span.tiles, or -1
    bool near_edge[kChunkRecords];
    for (size_t first = 0; first < count; first += kChunkRecords) {
        const size_t chunk = count - first < kChunkRecords ? count - first : kChunkRecords;
        const unsigned char *base = records + first * length;
        for (size_t n = 0; n < chunk; ++n) {
            xy[n] = locate.real(base + n * length);
            const XYPair u = locate.units(xy[n]);
            int32_t k = -1;
            bool near = false;
            if ((lanes(u >= low) & lanes(u < high)) == 3) {
                const XYStored tile = __builtin_convertvector(u, XYStored);
                k = static_cast<int32_t>((static_cast<unsigned>(tile[1]) - span.row_min) *
                                             span.cols +
                                         (static_cast<unsigned>(tile[0]) - span.col_min));
                if (Copies) {
                    // The distances to the tile's edges that the buffer
                    // tests compare: when none is below the buffer, the
                    // record has no copies.
                    const XYPair cell = __builtin_convertvector(tile, XYPair);
                    near = (lanes(((cell + 1.0) - u) < bbs) | lanes((u - cell) < bbs)) != 0;
                }
            }
            slot[n] = k;
            if (Copies) {
                units[n] = u;
                near_edge[n] = near;
            }
        }
        for (size_t n = 0; n < chunk; ++n) {
            const unsigned char *record = base + n * length;
            if (slot[n] < 0) {
                write_any_record<Length, Copies>(pass, span, locate, record, bb);
                continue;
            }
            const Point pt{xy[n], locate.Z(record)};
            put_record<Length>(pass, span.tiles[slot[n]], record, pt);
            if (Copies && near_edge[n]) {
                const double i_dbl = units[n][1];
                const double j_dbl = units[n][0];
                write_copies<Length>(pass, span, record, pt, static_cast<uint32_t>(i_dbl),
                                     static_cast<uint32_t>(j_dbl), i_dbl, j_dbl, bb);
            }
        }
    }
}

template <bool Copies>
void distribute_block_of(InputPass &pass, const unsigned char *records, size_t count) {
    switch (pass.record_length) {
        case 20:
            return distribute_records<20, Copies>(pass, records, count);
        case 26:
            return distribute_records<26, Copies>(pass, records, count);
        case 28:
            return distribute_records<28, Copies>(pass, records, count);
        case 34:
            return distribute_records<34, Copies>(pass, records, count);
        default:
            return distribute_records<0, Copies>(pass, records, count);
    }
}

// Buffer copies are made only with a buffer.
void distribute_block(InputPass &pass, const unsigned char *records, size_t count) {
    if (pass.Tile_Buffer > 0)
        distribute_block_of<true>(pass, records, count);
    else
        distribute_block_of<false>(pass, records, count);
}

void report_and_close(InputPass &pass) {
    progress_erase();
    for (auto &t : pass.span_tiles) settle_statistics(t);
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr) settle_statistics(t);
    }
    // The tiles this input reached, rows from the south and, within a row,
    // columns from the west; the counts are right-aligned to the widest.
    std::vector<uint32_t> reached;
    for (const auto &t : pass.span_tiles) reached.push_back(tile_key(t.row, t.col));
    reached.insert(reached.end(), pass.outside_reached.begin(), pass.outside_reached.end());
    std::sort(reached.begin(), reached.end());
    printf("Distributed to\n");
    int width = 0;
    for (const uint32_t key : reached) {
        const int digits =
            snprintf(nullptr, 0, "%u", find_tile(key_row(key), key_col(key))->tmpNPts);
        if (digits > width) width = digits;
    }
    for (const uint32_t key : reached) {
        const uint32_t n = find_tile(key_row(key), key_col(key))->tmpNPts;
        if (n != 0)
            printf("%s ( %*u returns )\n", pass.shown->name(key_row(key), key_col(key)).c_str(),
                   width, n);
    }
    printf("\n");
    for (auto &t : pass.span_tiles) {
        const uint16_t row = t.row;
        const uint16_t col = t.col;
        close_tile(pass, t);
        // A tile still without records has no file, and leaves the statistics.
        if (t.stats->nPts == 0) {
            remove(tile_name(pass, row, col).c_str());
            _tileInfo.erase(tile_key(row, col));
        }
    }
    for (auto &t : pass.outside_tiles) close_tile(pass, t);
}

void distribute_input(InputPass &pass) {
    const LAS12Header *ph = pass.ph;
    const TileSpan &s = pass.span;

    // Open the span's tiles, creating those that hold no points yet.
    pass.span_rows = s.row_min <= s.row_max ? s.row_max - s.row_min + 1u : 0u;
    pass.span_cols = s.col_min <= s.col_max ? s.col_max - s.col_min + 1u : 0u;
    pass.span_tiles.resize(static_cast<size_t>(pass.span_rows) * pass.span_cols);
    size_t k = 0;
    for (unsigned row = s.row_min; row <= s.row_max; ++row) {
        for (unsigned col = s.col_min; col <= s.col_max; ++col) {
            open_tile(pass, pass.span_tiles[k++], static_cast<uint16_t>(row),
                      static_cast<uint16_t>(col));
        }
    }
    for (auto &t : pass.span_tiles) t.stats->tmpNPts = 0;

    // One read block serves all inputs; they share one record length.
    const size_t length = pass.record_length;
    const size_t block_records = kReadBlockBytes / length;
    static std::unique_ptr<unsigned char[]> block;
    static size_t block_bytes = 0;
    if (block_bytes < block_records * length) {
        block.reset(new unsigned char[block_records * length]);
        block_bytes = block_records * length;
    }
    const uint32_t declared = ph->NumberOfPointReturns;
    uint32_t done = 0;

    while (done < declared) {
        const size_t want = declared - done < block_records ? declared - done : block_records;
        const size_t got = fread(block.get(), length, want, pass.in);
        distribute_block(pass, block.get(), got);
        done += static_cast<uint32_t>(got);
        progress_advance(got);
        if (got < want) {
            fail_pass("\nFile %s ends after %" PRIu32 " of the %" PRIu32
                      " point records its header declares\n",
                      pass.filename->c_str(), done, declared);
        }
    }
}

}  // namespace

void distribute_points(FILE *fp_a, const SurveyResult &survey, const Tile *pTile, double TileSize,
                       double Tile_Buffer, const TileNames &tileNames, LAS12Header *ph12,
                       const ListStretch *stretch) {
    const size_t record_length = record_size_for_type(survey.LASType);
    const TileNames &shown = stretch != nullptr ? stretch->shown : tileNames;
    const uint32_t filecount = stretch != nullptr ? stretch->filecount : survey.filecount;
    std::string filename;
    uint32_t nth_las_file = stretch != nullptr ? stretch->first - 1 : 0;
    progress_begin(survey.total_points);
    while (read_list_entry(fp_a, filename)) {
        FILE *in =
            open_input_header(filename, ph12, "\nCannot open %s for point distribution to tiles\n");
        check_input_unchanged(filename, ph12, survey);
        ++nth_las_file;
        // The input is read once from start to end: a hint for read-ahead.
        posix_fadvise(fileno(in), 0, 0, POSIX_FADV_SEQUENTIAL);
        if (fseeko(in, ph12->OffsetToData, SEEK_SET) != 0) {
            fclose(in);
            fail_run("\nCannot move to the point data of %s\n", filename.c_str());
        }
        printf("\rProcessing %" PRIu32 " returns in file %s (%" PRIu32 " / %" PRIu32 ")\n",
               ph12->NumberOfPointReturns, filename.c_str(), nth_las_file, filecount);
        progress_input(ph12->NumberOfPointReturns);

        InputPass pass;
        pass.filename = &filename;
        pass.in = in;
        pass.ph = ph12;
        pass.grid = pTile;
        pass.files = &tileNames;
        pass.shown = &shown;
        pass.record_length = record_length;
        pass.TileSize = TileSize;
        pass.Tile_Buffer = Tile_Buffer;
        pass.span = input_tile_span(ph12, pTile, TileSize, Tile_Buffer);
        current_pass = &pass;

        distribute_input(pass);
        report_and_close(pass);

        current_pass = nullptr;
        fclose(in);
    }
}
