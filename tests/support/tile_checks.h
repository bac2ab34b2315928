// Test support: checks of the tile files a tiling run leaves, and of how a
// whole run in a child process (child_run.h) ended.
//
// The checks read the files as an independent LAS reader would: every tile's
// header must agree with its bytes, and after a run that succeeded the tiles
// must hold every input record exactly once as an own record (a record is the
// own record of the tile whose square contains it; a point exactly on the
// grid's north or east outer edge belongs to the last row or column), plus
// exactly the buffer copies the tiling rules make. They depend on nothing but
// the library's header, child_run.h and the C and C++ libraries, so the fuzz
// target can use them as they are.
#ifndef KAVELIN_TESTS_TILE_CHECKS_H
#define KAVELIN_TESTS_TILE_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"

namespace fixture {

// Faults found, one human-readable line each; empty when all is sound.
using Findings = std::vector<std::string>;

// The tile grid of a run: its rows and columns and its south-west corner.
struct TileGrid {
    unsigned rows = 0;
    unsigned cols = 0;
    double xmin = 0.0;
    double ymin = 0.0;
};

// A tiling run as its command line asked for it.
struct TilingRun {
    std::string dir;          // the run's working directory
    std::string list;         // the list file, as named on the command line
    std::string prefix;       // the tile prefix, as named on the command line
    double tile_size = 0.0;   // 0 when the command line gives none that is usable
    double buffer = 0.0;      // 0 without -b
    double resolution = 0.0;  // 0 without -r
    // The grid the run laid; when unset, it is laid anew over the inputs'
    // headers as they are now. Set it when an input changed during the run.
    std::optional<TileGrid> grid;
    bool index = false;     // -s: the tile index is written
    bool extended = false;  // -x: LAS 1.3 and 1.4 inputs are read
};

// The grid a run lays over its inputs' headers as they are now; none when
// an input cannot be read or the grid would have no tile.
std::optional<TileGrid> lay_grid(const TilingRun &run);

// The run of `args` (the arguments after the program's name) in `dir`.
TilingRun tiling_run(const std::string &dir, const std::vector<std::string> &args);

// The tile files a run may have left: the regular files named by its prefix
// followed by "R", digits, "C", digits and ".las".
std::vector<std::string> tile_files(const TilingRun &run);

// One tile file whose header must be final: signature, OffsetToData within
// the file, length equal to OffsetToData plus the count times the record
// length (plus, in LAS 1.4, the extended VLRs), the point count, the counts
// by return and the six extents equal to those recomputed from its records,
// and the generating software. LAS 1.3 and 1.4 tiles also: a header size of
// at least the version's (235, 375; more when the input that created the
// tile has header bytes beyond it) and no waveform data; LAS 1.4 tiles: the 64-bit
// count and counts by return 1 to 15 (return numbers of 4 bits in formats 6
// to 8), the legacy counts by their rule (0 in formats 6 to 10; in formats 0
// to 5 the counts where they fit 32 bits, else 0), and the extended VLRs
// starting right after the records, as the header gives, and ending the file.
Findings check_tile_file(const std::string &path);
Findings check_tile_files(const std::vector<std::string> &paths);

// Every tile file of a run. After a run that succeeded, every tile must be
// final and sound, keep the bytes of an input before its points (after the
// public header of the version) and in LAS 1.4 that input's extended VLRs
// after its records, and the
// tiles together must hold each input record once as an own record and as
// the buffer copies the rules make, nothing else. After a failed run a tile
// may still carry the provisional header of the input that created it (the
// run ended before the headers were rewritten); it must then hold that
// input's bytes before its points and whole records only, and no tile may
// hold a record that no input holds or more often than the inputs hold it.
// A tile whose header has been rewritten must be sound in any case.
Findings check_run(const TilingRun &run, bool succeeded);

// The tile index a run that succeeded with -s leaves: each .shp, .shx and
// .dbf of both extent sets and the corner table whole, as their own headers
// describe them (file length, record count and record length), with one
// polygon and one table record per grid cell in the extent sets, and the
// overview, when there is one, a sound LAS file of the survey's records
// whose places are multiples of its step, after the bytes before the points
// of the input of its first record (and, in LAS 1.4, with that input's
// extended VLRs after them). check_run applies it to such runs.
Findings check_index_outputs(const TilingRun &run);

// ---- The model of a run that succeeds -----------------------------------------

// What a run that succeeds prints and leaves, worked out from its inputs and
// the tiling rules alone.
struct ModelRun {
    std::string span_report;   // the lines after "Tiles per laser file ...", one per input
    std::string distribution;  // every input's processing line and distribution report
    // The tile files, by name as the run names them (the prefix, then
    // "R..C...las"), with their final bytes.
    std::map<std::string, std::vector<uint8_t>> tiles;
    // Tiles that an input's span reached but that end without records: no
    // file of theirs may be left, even one that existed before the run.
    std::vector<std::string> emptied;
};

// The model of `run`; none when the inputs give no grid, an input has no
// whole header, or a record lies outside the grid.
std::optional<ModelRun> model_run(const TilingRun &run);

// ---- How a run in a child process ended ------------------------------------

// Findings about how a run ended: a signal, a hang, a status other than 0 and
// 255, or anything on standard error (the tool writes nothing there, so it is
// a sanitizer's report).
Findings check_ending(const ChildRun &run, const std::string &what);

// ---- One LAS file tiled three ways ------------------------------------------

// The command lines a single file is tiled with: list.txt naming in.las, a
// tile size of half the larger side of the header's extent (10 when that is
// not a positive finite number), then without -b, with -b, and with -b, -r
// and -s; each with -x when the bytes are of LAS 1.3 or 1.4.
std::vector<std::vector<std::string>> single_file_command_lines(const uint8_t *data, size_t size);

struct SingleFileOptions {
    std::string program;              // the built Kavelin
    unsigned timeout_seconds = 30;    // per run; a run still going then is a hang
    std::vector<std::string> env;     // added to each run's environment
    std::function<void()> after_run;  // called after each run, e.g. to collect coverage
};

// Writes `data` as in.las into a fresh folder with list.txt naming it, runs
// the program with each of the command lines above and returns every finding
// of check_ending and check_run. Bytes of LAS 1.0 to 1.2 are tiled once more
// by the last command line with -x, in a folder of their own: its status,
// standard output (but the elapsed time) and files must be those of the run
// without it.
//
// Bytes that begin with "KVFZ" are one run of a command line of their own
// instead: "KVFZ", the arguments one a line, a NUL byte, the list file's
// text, a NUL byte, then the bytes of in.las. A '/' in the arguments or the
// list becomes '_', so that the run reads and writes in its folder only; at
// most 16 arguments of at most 64 bytes are taken. A run whose grid would
// have more than 100000 cells is not made (its index alone would be
// megabytes a run, and the fuzzer makes thousands).
//
// Bytes of a LAZ file (a LAS header whose point format has a compression bit)
// are written as in.laz and tiled with -x into LAS tiles, with -x and -z into
// LAZ tiles, and with -z, a buffer and the index: each run must end as a run
// ends, and the first two with the same status and report.
Findings tile_single_file(const uint8_t *data, size_t size, const SingleFileOptions &options);

}  // namespace fixture

#endif
