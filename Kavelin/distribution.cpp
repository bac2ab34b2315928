// The distribution of every point record into its tile and, within the
// buffer, into the neighbouring tiles.
//
// Inputs are read in large blocks of whole records, and each open tile
// collects its records in a buffer of its own that is written out when full
// and when the input is done, so the files written are byte for byte those of
// one write per record.
#include <sys/types.h>
#include <unistd.h>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Kavelin.h"

namespace {

constexpr size_t kReadBlockBytes = 1u << 20;     // input read size, rounded to whole records
constexpr size_t kTileBufferBytes = 128u << 10;  // pending bytes per open tile
constexpr size_t kMaxOpenOutsideSpan = 64;       // tiles opened for records outside the span

// One open tile file and the records not yet written to it.
struct TileOutput {
    uint16_t row = 0;
    uint16_t col = 0;
    FILE *fp = nullptr;
    std::unique_ptr<unsigned char[]> pending;
    size_t used = 0;
};

// Everything that lives while one input is distributed.
struct InputPass {
    const std::string *filename = nullptr;
    FILE *in = nullptr;
    const LAS12Header *ph = nullptr;
    const Tile *grid = nullptr;
    const TileNameArray *names = nullptr;
    FilePointerArray *slots = nullptr;
    size_t record_length = 0;
    TileSpan span{};    // from the input's header
    TileSpan report{};  // the span widened by tiles reached outside it
    uint16_t span_cols = 0;
    std::vector<TileOutput> span_tiles;     // row-major over the span
    std::vector<TileOutput> outside_tiles;  // opened for records outside the span
    bool failing = false;
};

InputPass *current_pass = nullptr;

// Writes out what every open tile holds, quietly: the run is ending anyway.
void flush_quietly(InputPass &pass) {
    auto flush = [](TileOutput &t) {
        if (t.fp != nullptr && t.used > 0) fwrite(t.pending.get(), 1, t.used, t.fp);
        t.used = 0;
    };
    for (auto &t : pass.span_tiles) flush(t);
    for (auto &t : pass.outside_tiles) flush(t);
}

// Ends the run during an input's pass. The records already taken from the
// input are written to their tiles first, as a record-at-a-time copy would
// have left them.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_pass(const char *format, ...) {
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

const std::string &tile_name(const InputPass &pass, uint16_t row, uint16_t col) {
    return (*pass.names)[row][col];
}

void flush_tile(InputPass &pass, TileOutput &t) {
    if (t.used == 0) return;
    if (fwrite(t.pending.get(), 1, t.used, t.fp) != t.used) {
        t.used = 0;
        fail_pass("\nFailed to write point records to tile file %s\n",
                  tile_name(pass, t.row, t.col).c_str());
    }
    t.used = 0;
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
    const std::string &name = tile_name(pass, row, col);
    t.row = row;
    t.col = col;
    t.used = 0;
    if (_tileInfo[row][col].nPts == 0) {
        t.fp = fopen(name.c_str(), "wb");
        if (t.fp == nullptr) fail_pass("Failed to open file %s for reading\n", name.c_str());
        copy_header_region(pass, t.fp, name);
    } else {
        t.fp = fopen(name.c_str(), "ab");
        if (t.fp == nullptr) fail_pass("Failed to open file %s in append mode\n", name.c_str());
    }
    (*pass.slots)[row][col] = t.fp;
}

void close_tile(InputPass &pass, TileOutput &t) {
    if (t.fp == nullptr) return;
    flush_tile(pass, t);
    FILE *fp = t.fp;
    t.fp = nullptr;
    (*pass.slots)[t.row][t.col] = nullptr;
    const bool failed = ferror(fp) != 0;
    if (fclose(fp) != 0 || failed)
        fail_pass("\nFailed to write tile file %s\n", tile_name(pass, t.row, t.col).c_str());
}

// Widens the report rectangle to hold tile (row, col); tiles that enter it
// start this input's count at 0.
void widen_report(InputPass &pass, uint16_t row, uint16_t col) {
    TileSpan grown = pass.report;
    if (row < grown.row_min) grown.row_min = row;
    if (row > grown.row_max) grown.row_max = row;
    if (col < grown.col_min) grown.col_min = col;
    if (col > grown.col_max) grown.col_max = col;
    for (unsigned r = grown.row_min; r <= grown.row_max; ++r) {
        for (unsigned c = grown.col_min; c <= grown.col_max; ++c) {
            const bool before = r >= pass.report.row_min && r <= pass.report.row_max &&
                                c >= pass.report.col_min && c <= pass.report.col_max;
            if (!before) _tileInfo[r][c].tmpNPts = 0;
        }
    }
    pass.report = grown;
}

// The open output of tile (row, col), opening it when a record reaches a
// tile outside the input's span (its header understates its extent).
TileOutput &tile_output(InputPass &pass, uint16_t row, uint16_t col) {
    const TileSpan &s = pass.span;
    if (row >= s.row_min && row <= s.row_max && col >= s.col_min && col <= s.col_max) {
        return pass
            .span_tiles[static_cast<size_t>(row - s.row_min) * pass.span_cols + (col - s.col_min)];
    }
    for (auto &t : pass.outside_tiles) {
        if (t.fp != nullptr && t.row == row && t.col == col) return t;
    }
    const TileSpan &r = pass.report;
    if (row < r.row_min || row > r.row_max || col < r.col_min || col > r.col_max)
        widen_report(pass, row, col);
    if (pass.outside_tiles.size() >= kMaxOpenOutsideSpan) {
        // Keep the number of open files bounded: the oldest one is closed and
        // will be appended to if it is reached again.
        close_tile(pass, pass.outside_tiles.front());
        pass.outside_tiles.erase(pass.outside_tiles.begin());
    }
    pass.outside_tiles.emplace_back();
    open_tile(pass, pass.outside_tiles.back(), row, col);
    return pass.outside_tiles.back();
}

void write_record(InputPass &pass, const unsigned char *record, const ReturnStruct *view,
                  uint16_t row, uint16_t col) {
    if (_tileInfo[row][col].nPts == UINT32_MAX)
        fail_pass("\nTile file %s would hold more than 4294967295 point records\n",
                  tile_name(pass, row, col).c_str());
    TileOutput &t = tile_output(pass, row, col);
    if (!t.pending) t.pending.reset(new unsigned char[kTileBufferBytes]);
    if (t.used + pass.record_length > kTileBufferBytes) flush_tile(pass, t);
    memcpy(t.pending.get() + t.used, record, pass.record_length);
    t.used += pass.record_length;
    update_tileInfo(view, row, col, pass.ph);
}

void report_and_close(InputPass &pass) {
    printf("Distributed to\n");
    const TileSpan &r = pass.report;
    if (r.row_min > r.row_max) {
        printf("\n");
    } else {
        int width = 0;
        for (unsigned row = r.row_min; row <= r.row_max; ++row) {
            for (unsigned col = r.col_min; col <= r.col_max; ++col) {
                const int digits = snprintf(nullptr, 0, "%u", _tileInfo[row][col].tmpNPts);
                if (digits > width) width = digits;
            }
        }
        for (unsigned row = r.row_min; row <= r.row_max; ++row) {
            for (unsigned col = r.col_min; col <= r.col_max; ++col) {
                const uint32_t n = _tileInfo[row][col].tmpNPts;
                if (n != 0)
                    printf("%s ( %*u returns )\n", tile_name(pass, row, col).c_str(), width, n);
            }
        }
        printf("\n");
    }
    for (auto &t : pass.span_tiles) {
        const uint16_t row = t.row;
        const uint16_t col = t.col;
        close_tile(pass, t);
        if (_tileInfo[row][col].nPts == 0) remove(tile_name(pass, row, col).c_str());
    }
    for (auto &t : pass.outside_tiles) close_tile(pass, t);
}

void distribute_input(InputPass &pass, const SurveyResult &survey, double TileSize,
                      double Tile_Buffer) {
    const Tile *grid = pass.grid;
    const LAS12Header *ph = pass.ph;
    const TileSpan &s = pass.span;

    // Open the span's tiles, creating those that hold no points yet.
    pass.span_cols = static_cast<uint16_t>(s.col_max - s.col_min + 1);
    pass.span_tiles.resize(static_cast<size_t>(s.row_max - s.row_min + 1) * pass.span_cols);
    size_t k = 0;
    for (unsigned row = s.row_min; row <= s.row_max; ++row) {
        for (unsigned col = s.col_min; col <= s.col_max; ++col) {
            open_tile(pass, pass.span_tiles[k++], static_cast<uint16_t>(row),
                      static_cast<uint16_t>(col));
        }
    }
    for (unsigned row = s.row_min; row <= s.row_max; ++row) {
        for (unsigned col = s.col_min; col <= s.col_max; ++col) _tileInfo[row][col].tmpNPts = 0;
    }

    const bool copies = Tile_Buffer > 0;
    const double bb = Tile_Buffer / TileSize;
    const size_t length = pass.record_length;
    const size_t block_records = kReadBlockBytes / length;
    std::unique_ptr<unsigned char[]> block(new unsigned char[block_records * length]);
    const uint32_t declared = ph->NumberOfPointReturns;
    uint32_t done = 0;

    while (done < declared) {
        const size_t want = declared - done < block_records ? declared - done : block_records;
        const size_t got = fread(block.get(), length, want, pass.in);
        for (size_t n = 0; n < got; ++n) {
            const unsigned char *record = block.get() + n * length;
            ReturnStruct view;
            memcpy(&view, record, sizeof view);
            const double X = view.X * ph->XScaleFactor + ph->XOffset;
            const double Y = view.Y * ph->YScaleFactor + ph->YOffset;
            const double i_dbl = (Y - grid->YMin) / TileSize;
            const double j_dbl = (X - grid->XMin) / TileSize;
            uint16_t i16 = 0;
            uint16_t j16 = 0;
            if (!tile_index(i_dbl, grid->Rows, &i16) || !tile_index(j_dbl, grid->Cols, &j16)) {
                fail_pass("\nPoint at X %.3f, Y %.3f in file %s lies outside the tile grid\n", X, Y,
                          pass.filename->c_str());
            }
            write_record(pass, record, &view, i16, j16);
            if (!copies) continue;

            const uint32_t i = i16;
            const uint32_t j = j16;
            const bool east = j < grid->Cols - 1u && (j + 1) - j_dbl < bb;
            const bool west = j != 0 && j_dbl - j < bb;
            const bool north = i < grid->Rows - 1u && (i + 1) - i_dbl < bb;
            const bool south = i != 0 && i_dbl - i < bb;
            if (east) write_record(pass, record, &view, i16, static_cast<uint16_t>(j + 1));
            if (west) write_record(pass, record, &view, i16, static_cast<uint16_t>(j - 1));
            if (north) write_record(pass, record, &view, static_cast<uint16_t>(i + 1), j16);
            if (south) write_record(pass, record, &view, static_cast<uint16_t>(i - 1), j16);
            if (east && north)
                write_record(pass, record, &view, static_cast<uint16_t>(i + 1),
                             static_cast<uint16_t>(j + 1));
            if (west && north)
                write_record(pass, record, &view, static_cast<uint16_t>(i + 1),
                             static_cast<uint16_t>(j - 1));
            if (east && south)
                write_record(pass, record, &view, static_cast<uint16_t>(i - 1),
                             static_cast<uint16_t>(j + 1));
            if (west && south)
                write_record(pass, record, &view, static_cast<uint16_t>(i - 1),
                             static_cast<uint16_t>(j - 1));
        }
        done += static_cast<uint32_t>(got);
        if (got < want) {
            fail_pass("\nFile %s ends after %" PRIu32 " of the %" PRIu32
                      " point records its header declares\n",
                      pass.filename->c_str(), done, declared);
        }
    }
    (void)survey;
}

}  // namespace

void distribute_points(FILE *fp_a, const SurveyResult &survey, const Tile *pTile, double TileSize,
                       double Tile_Buffer, const TileNameArray &tileNames,
                       FilePointerArray &fTileArray, LAS12Header *ph12) {
    const size_t record_length = record_size_for_type(survey.LASType);
    std::string filename;
    uint32_t nth_las_file = 0;
    while (read_list_entry(fp_a, filename)) {
        FILE *in =
            open_input_header(filename, ph12, "\nCannot open %s for point distribution to tiles\n");
        ++nth_las_file;
        if (fseeko(in, ph12->OffsetToData, SEEK_SET) != 0) {
            fclose(in);
            fail_run("\nCannot move to the point data of %s\n", filename.c_str());
        }
        printf("\rProcessing %" PRIu32 " returns in file %s (%" PRIu32 " / %u)\n",
               ph12->NumberOfPointReturns, filename.c_str(), nth_las_file,
               static_cast<unsigned>(survey.filecount));

        InputPass pass;
        pass.filename = &filename;
        pass.in = in;
        pass.ph = ph12;
        pass.grid = pTile;
        pass.names = &tileNames;
        pass.slots = &fTileArray;
        pass.record_length = record_length;
        pass.span = input_tile_span(ph12, pTile, TileSize, Tile_Buffer);
        pass.report = pass.span;
        current_pass = &pass;

        distribute_input(pass, survey, TileSize, Tile_Buffer);
        report_and_close(pass);

        current_pass = nullptr;
        fclose(in);
    }
}
