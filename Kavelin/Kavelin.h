// Kavelin: cuts a survey of LAS files into a regular grid of square tiles.
// The tiler's own records and the functions of its phases.
#ifndef KAVELIN_H
#define KAVELIN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <shapefil.h>

#include "Vostrel_LiDAR.h"

#pragma pack(push, 1)
// The leading fields of a point record of any of the four formats.
struct ReturnStruct {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
};
#pragma pack(pop)
static_assert(sizeof(ReturnStruct) == 15, "ReturnStruct must be 15 bytes");
static_assert(offsetof(ReturnStruct, Y) == 4, "ReturnStruct Y at 4");
static_assert(offsetof(ReturnStruct, Z) == 8, "ReturnStruct Z at 8");
static_assert(offsetof(ReturnStruct, Intensity) == 12, "ReturnStruct Intensity at 12");
static_assert(offsetof(ReturnStruct, bitfield) == 14, "ReturnStruct bitfield at 14");

// Which switches were given, and at which argument index (0 when absent).
struct Flags {
    uint16_t r_cnt;
    uint16_t r_pos;
    uint16_t b_cnt;
    uint16_t b_pos;
    uint16_t s_cnt;
    uint16_t s_pos;
};

// The switch table; its order ties each entry to its pair of Flags fields.
extern const char FlagArgsArray[3][3];

// The tile grid. Row 0 is the southernmost, column 0 the westernmost.
struct Tile {
    uint16_t Rows;
    uint16_t Cols;
    double XMin;
    double YMin;
    double XMax;
    double YMax;
};

// Per-tile statistics of the records written to the tile file.
struct TileStruct {
    uint32_t nPts;
    double Xmin;
    double Ymin;
    double Zmin;
    double Xmax;
    double Ymax;
    double Zmax;
    uint32_t Ret[5];
    uint32_t tmpNPts;
};

// The names of a grid's tile files: the prefix, "R", the 1-based row number,
// "C", the column number and ".las", both numbers zero-padded to the digit
// count of the larger of the row and column counts. A name is made when it
// is needed, so a grid of any size costs nothing here.
struct TileNames {
    std::string prefix;
    int width = 1;
    // The name of tile (row, col), both 0-based.
    std::string name(uint16_t row, uint16_t col) const;
};

// The statistics of the tiles that hold records, keyed by tile_key, so that
// the map's order is the grid's row-major order (rows from the south, columns
// from the west). A tile enters when a run first reaches it; a grid of any
// size costs only the tiles its records reach.
using TileInfoMap = std::map<uint32_t, TileStruct>;
extern TileInfoMap _tileInfo;

inline uint32_t tile_key(uint16_t row, uint16_t col) {
    return static_cast<uint32_t>(row) << 16 | col;
}
inline uint16_t key_row(uint32_t key) {
    return static_cast<uint16_t>(key >> 16);
}
inline uint16_t key_col(uint32_t key) {
    return static_cast<uint16_t>(key & 0xffffu);
}

// ---- End of a failed run (run_end.cpp) ----------------------------------------
// Prints nothing more, flushes standard output and ends the run with status -1.
[[noreturn]] void end_run();
// Prints a message (printf format) and ends the run with status -1.
[[noreturn]] void fail_run(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Command line (command_line.cpp) ----------------------------------------
uint16_t Find_Flag_Args(int argc, char **argv, Flags *FlagInit);
void check_Flag_Args(int argc, char **argv, const Flags *FlagInit);
void check_nonzero_argument(const char *str);
// True when the decimal text has at most three digits after its point once
// trailing zeros of the fraction are dropped.
bool has_three_decimals(const char *text);
void usage();

// ---- List survey (list_survey.cpp) ------------------------------------------
// What the survey hands to the rest of the run.
struct SurveyResult {
    uint16_t filecount;
    int16_t LASType;
    uint64_t total_points;   // the merged point count, kept beyond 32 bits
    double scale_offset[6];  // X, Y, Z scale factors and X, Y, Z offsets shared by all inputs
};
// Reads the next white-space separated name from the list; false at its end.
bool read_list_entry(FILE *fp, std::string &name);
int16_t check_scale_and_offset_consistency(FILE *fp_a);
void check_output_header(FILE *fp_ascii, LAS12Header *header, uint64_t *total_points);
SurveyResult survey_list(FILE *fp_a, const char *ASCIIfile, LAS12Header *ph12output);
// Ends the run when an input's header, read again after the survey, no longer
// describes a file the survey accepted: another type code, scale or offset,
// or an extent that is not finite or whose minimum exceeds its maximum.
void check_input_unchanged(const std::string &name, const LAS12Header *header,
                           const SurveyResult &survey);
// Opens an input for binary reading and reads its 227-byte header; ends the
// run with `message` (one %s for the name) when it cannot be opened or read.
FILE *open_input_header(const std::string &name, LAS12Header *header, const char *message);

// ---- Tile grid and names (tile_grid.cpp) -------------------------------------
void lay_tile_grid(const LAS12Header *merged, const Flags *FlagInit, double resolution,
                   double Tile_Buffer, double TileSize, Tile *pTile);
// Tile index of a position given in tile units; false when it lies outside
// the grid. A position exactly on the grid's north or east edge (equal to the
// count) is folded into the last row or column.
bool tile_index(double units, uint16_t count, uint16_t *index);
int tile_digit_width(const Tile *pTile);
std::string tile_label(int width, unsigned row_number, unsigned col_number);
TileNames build_tile_names(const Tile *pTile, const std::string &TilePrefix);
size_t record_size_for_type(int16_t LASType);
// A tile prefix split at its last '/': the folder ("." when it has none,
// otherwise with its trailing '/') and the start of the tile names there.
struct PrefixParts {
    std::string folder;
    std::string base;
};
PrefixParts split_prefix(const std::string &prefix);
std::string prefix_folder(const std::string &prefix);
// The tiles of the grid whose names exist in the prefix's folder, in
// row-major order.
std::vector<uint32_t> existing_tiles(const Tile *pTile, const TileNames &tileNames);
// Refuses a tile or index output name that names the list file or an input
// (by device and inode, so links and other spellings count too), or that is
// a pipe. Only names that exist can clash: the tile names looked at are the
// entries of the prefix's folder that have the form of a tile of the grid.
void check_output_names(FILE *fp_a, const char *ASCIIfile, const Tile *pTile,
                        const TileNames &tileNames, const std::vector<std::string> &index_names);

// ---- Tile statistics (tile_statistics.cpp) -----------------------------------
// Starts the statistics of the grid's tiles: none is reached yet. (Only the
// tiles reached take room, so the grid's size is not needed.)
void initializeTileStructure();
// The statistics of tile (row, col), entered with their initial values when
// the tile is first reached.
TileStruct &reach_tile(uint16_t row, uint16_t col);
// Enters a tile's record count when its file was written elsewhere (the merge
// of a split run), for the tile index; its other statistics stay initial.
void enter_tile_count(uint32_t key, uint32_t nPts);
// The statistics of tile (row, col); null for a tile not reached.
const TileStruct *find_tile(uint16_t row, uint16_t col);

// ---- Span check (span_check.cpp) ----------------------------------------------
// The rectangle of tiles an input's header extent, widened by the buffer, reaches.
struct TileSpan {
    uint16_t row_min;
    uint16_t row_max;
    uint16_t col_min;
    uint16_t col_max;
};
TileSpan input_tile_span(const LAS12Header *ph, const Tile *pTile, double ts, double buffer);
void check_number_tiles_per_las(FILE *f, double ts, const Tile *p, double buffer);

// ---- Distribution (distribution.cpp) -------------------------------------------
// A stretch of a longer list distributed on its own (a split run): the
// names its report gives the tiles, and the numbering of its inputs in the
// whole list.
struct ListStretch {
    TileNames shown;     // the names of the report and of the tile limit message
    uint32_t first = 1;  // list position of the stretch's first input, from 1
    uint32_t filecount = 0;  // inputs in the whole list
};
// The threads the distribution uses, itself included: KAVELIN_THREADS when it
// is a positive whole number (at most kMaxDistributionThreads), otherwise
// the processors the process may run on, at most kDefaultThreadCap. With 1
// the distribution runs on the calling thread alone.
constexpr unsigned kMaxDistributionThreads = 64;
constexpr unsigned kDefaultThreadCap = 12;
unsigned distribution_threads();
// A tile a distribution reached: a tile of the span of one of its inputs, or
// one that its records reached outside every span. nPts is the records of its
// file; 0 when it was left without records and its file deleted.
struct ReachedTile {
    uint32_t key;
    uint32_t nPts;
};
// Distributes the inputs named from the list's current position to its end
// into the tile files of `tileNames`. A tile left without records by an input
// has its file deleted and leaves _tileInfo again. Returns every tile reached,
// in tile_key order.
std::vector<ReachedTile> distribute_points(FILE *fp_a, const SurveyResult &survey, const Tile *pTile, double TileSize,
                       double Tile_Buffer, const TileNames &tileNames, LAS12Header *ph12,
                       const ListStretch *stretch = nullptr);

// ---- Tile header finalization (tile_headers.cpp) --------------------------------
// The generating-software text of every tile file's header, with its zero.
extern const char kGeneratingSoftware[24];
// Makes `header`, which holds the template (the last input's header), the
// final header of a tile: the generating-software text, the tile's point
// count, counts by return and extent from `stats`, and the layout fields
// (header size, offset to the point data, VLR count) of `own`, the header
// the tile's file was created with.
void set_final_tile_header(LAS12Header *header, const TileStruct &stats, const LAS12Header &own);
void finalize_tile_headers(const TileNames &tileNames, LAS12Header *ph12);

// ---- Tile index outputs (tile_index.cpp, coordinate_table.cpp) -------------------
void tiles_to_shapefile(const std::string &prefix, const std::string &suffix, double TileSize,
                        const Tile *pTile, double Tile_Buffer);
void createSHP(const std::string &shpname);
void addtoSHP(const std::string &shpname, const Tile *pTile, double TileSize, double buffer);
void createShapefileDBF(const std::string &dbfname);
void addtoShapefileDBF(const std::string &dbfname, const Tile *pTile);
void createCoordinateDBF(const std::string &dbfname);
void addtoCoordinateDBF(const std::string &dbfname, const Tile *pTile, double TileSize);
// File access for the shapefile library while it fills a shapefile or table:
// the bytes written are held and written out in large blocks. The first
// failed write, flush or close through these hooks is kept.
SAHooks *index_file_hooks();
// Forgets the failure kept, before a file is written.
void index_failures_reset();
bool index_write_failed();
// Ends the run with "Failed to write tile index file", naming the file whose
// write failed and the system's reason (or `name` when the hooks saw no
// failure, as when the library itself refused a record).
[[noreturn]] void fail_index_write(const std::string &name);
// Ends the run that way when a failure is kept; called after each close.
void check_index_written(const std::string &name);
// The names of the files the -s step writes, for the collision check.
std::vector<std::string> index_output_names(const std::string &prefix, bool with_buffer);
// Refuses, before any tile is written, a grid whose polygon shapefile would
// pass the size that a shapefile's 32-bit offsets allow.
void check_index_size(const Tile *pTile);

// ---- Coordinate reference system of the index (index_crs.cpp) ---------------------
// The .prj files of the extent shapefiles: written when every input that names
// a coordinate reference system names the same one and PROJ knows it.
struct IndexCrs {
    std::string wkt;                    // ESRI WKT; empty when no .prj is written
    std::vector<std::string> names;     // the .prj files to write, for the collision check too
    std::vector<std::string> outdated;  // .prj files of an earlier run that no longer apply
};
// Reads every input's GeoKeyDirectory and decides the index's system; the
// list is read from its start and rewound again.
IndexCrs find_index_crs(FILE *fp_a, const std::string &prefix, bool with_buffer);
// Writes the .prj files, or removes the outdated ones.
void save_index_crs(const IndexCrs &crs);

// ---- The run before the distribution (run_plan.cpp) ------------------------------
// What the phases before the distribution settle for the rest of a run.
struct TilingPlan {
    Flags FlagInit{};
    double resolution = 0.0;
    double Tile_Buffer = 0.0;  // 0 without -b
    double TileSize = 0.0;
    std::string ASCIIfile;
    std::string TilePrefix;
    FILE *fp_a = nullptr;  // the list file, open and at its start
    SurveyResult survey{};
    LAS12Header ph12output{};  // the merged header
    Tile pTile{};
    TileNames tileNames;
    IndexCrs index_crs;  // with -s: the .prj files
    std::chrono::steady_clock::time_point startTime;  // taken right after the banner
};
// Runs a tiling run's command line through to the report of the tiles each
// input reaches, printing everything a run prints before its first input
// is distributed; ends the run on any refusal.
TilingPlan plan_tiling_run(int argc, char **argv);
// The rest of a planned run: the distribution, the final tile headers, then
// finish_tiling_run.
void tile_planned_run(const TilingPlan &plan);
// The end of a run whose tile files are final: the progress line blanked,
// the -s step, the elapsed time.
void finish_tiling_run(const TilingPlan &plan);
// The -s step: the extent shapefiles and the corner table, with their lines.
void save_tile_index(const TilingPlan &plan);

// ---- Live progress on a terminal (progress.cpp) ------------------------------------
// A line on standard error, drawn only when it is a terminal and redrawn at
// most four times a second; when standard error is not a terminal these calls
// write nothing. Safe to call from several threads.
void progress_begin(uint64_t survey_records);  // once, before the first input
void progress_input(uint64_t input_records);   // at the start of each input
void progress_advance(uint64_t records);       // after each block of records
// Erases the line (standard output flushed first); call before printing a
// further line of the report.
void progress_erase();
// What the line shows.
struct ProgressFigures {
    uint64_t input_done;
    uint64_t input_total;
    uint64_t survey_done;
    uint64_t survey_total;
    double seconds;  // since progress_begin
};
// The line for a terminal `columns` wide: at most columns - 1 characters.
std::string progress_line(const ProgressFigures &figures, unsigned columns);

#endif  // KAVELIN_H
