// Tile extent shapefiles (plain and buffered) and their attribute tables.
#include "index/tile_index.h"

#include <shapefil.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/base.h"
#include "distribution/distribution.h"
#include "index/index_writer.h"
#include "plan/plan.h"

std::vector<std::string> index_output_names(const std::string &prefix, bool with_buffer) {
    std::vector<std::string> names;
    const char *extensions[] = {".shp", ".shx", ".dbf"};
    if (with_buffer) {
        for (const char *ext : extensions) names.push_back(prefix + "_Tiles_w_buffer" + ext);
    }
    for (const char *ext : extensions) names.push_back(prefix + "_Tiles" + ext);
    names.push_back(prefix + "_TileCoords.dbf");
    return names;
}

// A polygon record of the shapefile: its 8-byte record header, then shape
// type, bounding box, part and point counts, one part start and five points.
constexpr uint64_t kShpHeaderBytes = 100;
constexpr uint64_t kShpPolygonBytes = 8 + 4 + 32 + 4 + 4 + 4 + 5 * 16;
static_assert(kShpPolygonBytes == 136, "a five-vertex polygon record takes 136 bytes");
// The largest .shp the shapefile library writes: its file size is kept in
// 32 bits.
constexpr uint64_t kShpLimitBytes = UINT32_MAX;

RunStatus check_index_size(const TileGrid *grid) {
    const uint64_t cells = static_cast<uint64_t>(grid->Rows) * grid->Cols;
    const uint64_t bytes = kShpHeaderBytes + cells * kShpPolygonBytes;
    if (bytes <= kShpLimitBytes) return {};
    return RunStatus::failure(
        "\nThe tile index of a grid of %u rows and %u columns (%llu tiles) would need a "
        "shapefile of %llu bytes, beyond the %llu bytes a shapefile can hold (at most %llu "
        "tiles); choose a larger tile size or leave out -s\n",
        static_cast<unsigned>(grid->Rows), static_cast<unsigned>(grid->Cols),
        static_cast<unsigned long long>(cells), static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(kShpLimitBytes),
        static_cast<unsigned long long>((kShpLimitBytes - kShpHeaderBytes) / kShpPolygonBytes));
}

// The shapefile, then its table, each written from its creation to its
// close by a writer of its own.
RunStatus tiles_to_shapefile(const TileInfoMap &tiles, const std::string &prefix,
                             const std::string &suffix, double TileSize, const TileGrid *grid,
                             double Tile_Buffer) {
    const std::string base = prefix + "_Tiles" + suffix;
    const std::string shpname = base + ".shp";
    IndexWriter shp;
    if (RunStatus s = create_extent_shapefile(shp, shpname); s.failed()) return s;
    if (RunStatus s = fill_extent_shapefile(shp, shpname, grid, TileSize, Tile_Buffer); s.failed())
        return s;
    const std::string dbfname = base + ".dbf";
    IndexWriter table;
    if (RunStatus s = create_tile_table(table, dbfname); s.failed()) return s;
    return fill_tile_table(table, tiles, dbfname, grid);
}

// The .shx beside a .shp.
static std::string shx_name(const std::string &shpname) {
    return shpname.substr(0, shpname.size() - 4) + ".shx";
}

// A file that cannot be created because its header could not be written is
// reported as that write; a failure of the writes of its creation, as the
// step that created it.
RunStatus create_extent_shapefile(IndexWriter &shp, const std::string &shpname) {
    if (RunStatus s = shp.create_shapefile(shpname, "Unable to create: %s\n"); s.failed()) return s;
    if (shp.failed()) return shp.close(shpname);
    return {};
}

RunStatus fill_extent_shapefile(IndexWriter &shp, const std::string &shpname, const TileGrid *grid,
                                double TileSize, double buffer) {
    SHPHandle hSHP = shp.shapefile();
    if (hSHP == nullptr)
        return RunStatus::failure("Unable to open %s for writing\n", shpname.c_str());

    const unsigned rows = grid->Rows;
    const unsigned cols = grid->Cols;
    // One shape, its vertices set anew for each cell.
    const double none[5] = {0, 0, 0, 0, 0};
    SHPObject *psShape =
        SHPCreateObject(SHPT_POLYGON, 0, 0, nullptr, nullptr, 5, none, none, nullptr, nullptr);
    if (psShape == nullptr) return shp.close(shpname, true);
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            // A side on the grid's outer boundary has no neighbour to reach into.
            const double west = c == 0 ? 0.0 : buffer;
            const double east = c + 1 == cols ? 0.0 : buffer;
            const double south = r == 0 ? 0.0 : buffer;
            const double north = r + 1 == rows ? 0.0 : buffer;
            const double x0 = grid->XMin + c * TileSize - west;
            const double x1 = grid->XMin + (c + 1) * TileSize + east;
            const double y0 = grid->YMin + r * TileSize - south;
            const double y1 = grid->YMin + (r + 1) * TileSize + north;

            // Clockwise outer ring from the lower-left corner, closed.
            const double x[5] = {x0, x0, x1, x1, x0};
            const double y[5] = {y0, y1, y1, y0, y0};
            psShape->nShapeId = static_cast<int>(r * cols + c);
            for (int v = 0; v < 5; ++v) {
                psShape->padfX[v] = x[v];
                psShape->padfY[v] = y[v];
            }
            SHPComputeExtents(psShape);
            const bool written = SHPWriteObject(hSHP, -1, psShape) >= 0;
            if (!written || shp.failed()) {
                SHPDestroyObject(psShape);
                return shp.close(shpname, true);
            }
        }
    }
    SHPDestroyObject(psShape);
    // The library writes the .shx as it closes.
    return shp.close(shx_name(shpname));
}

namespace {

// The fields of the tiles' table, in order; each record is a deletion flag
// byte, then the fields side by side.
struct Field {
    const char *name;
    DBFFieldType type;
    int width;
};
constexpr Field kTileFields[] = {{"TileRow", FTInteger, 5},
                                 {"TileCol", FTInteger, 5},
                                 {"TileName", FTString, 12},
                                 {"Returns", FTInteger, 12}};
constexpr int kTileRecordBytes = 1 + 5 + 5 + 12 + 12;

// Writes `value` in decimal digits, right-aligned in the `width` bytes at
// `to` after spaces, as the table's integer fields hold it; false when the
// digits do not fit.
bool put_integer(char *to, int width, uint32_t value) {
    int at = width;
    do {
        if (at == 0) return false;
        to[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (at > 0) to[--at] = ' ';
    return true;
}

// Writes `value` in `digits` decimal digits with leading zeros.
char *put_padded(char *to, int digits, unsigned value) {
    for (int k = digits - 1; k >= 0; --k) {
        to[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return to + digits;
}

// The tiles' table record of cell (r, c) holding nPts records: its row and
// column from 1, its name and its count, as the shapefile library's
// attribute writer formats them (integers right-aligned after spaces, the
// name left-aligned before spaces). False when a value does not fit its
// field.
bool format_tile_record(char (&record)[kTileRecordBytes], int width, unsigned r, unsigned c,
                        uint32_t nPts) {
    memset(record, ' ', sizeof record);
    char *const row = record + 1;
    char *const col = row + kTileFields[0].width;
    char *const name = col + kTileFields[1].width;
    char *const count = name + kTileFields[2].width;
    if (2 + 2 * width > kTileFields[2].width) return false;
    char *p = name;
    *p++ = 'R';
    p = put_padded(p, width, r + 1);
    *p++ = 'C';
    put_padded(p, width, c + 1);
    return put_integer(row, kTileFields[0].width, r + 1) &&
           put_integer(col, kTileFields[1].width, c + 1) &&
           put_integer(count, kTileFields[3].width, nPts);
}

}  // namespace

RunStatus create_tile_table(IndexWriter &table, const std::string &dbfname) {
    RunStatus created = table.create_table(dbfname, "\nDBFCreate(%s) failed.\n");
    if (created.failed()) return created;

    for (const Field &f : kTileFields) {
        if (DBFAddField(table.table(), f.name, f.type, f.width, 0) == -1) {
            (void)table.close(dbfname);
            return RunStatus::failure("\nFailed to add %s field to %s\n", f.name, dbfname.c_str());
        }
    }
    if (table.failed()) return table.close(dbfname);
    return {};
}

RunStatus fill_tile_table(IndexWriter &table, const TileInfoMap &tiles, const std::string &dbfname,
                          const TileGrid *grid) {
    DBFHandle hDBF = table.table();
    if (hDBF == nullptr)
        return RunStatus::failure("Failed to open %s for writing\n", dbfname.c_str());

    const int width = tile_digit_width(grid);
    const unsigned rows = grid->Rows;
    const unsigned cols = grid->Cols;
    if (DBFGetFieldCount(hDBF) != static_cast<int>(std::size(kTileFields)) ||
        hDBF->nRecordLength != kTileRecordBytes) {
        (void)table.close(dbfname);
        return RunStatus::failure("%s", index_write_message(dbfname, 0).c_str());
    }
    // Every cell has a record, formatted here and written whole by the
    // library; the tiles that hold records are met in the same row-major
    // order as the map of their statistics is walked.
    char record[kTileRecordBytes];
    auto held = tiles.cbegin();
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            const int k = static_cast<int>(r * cols + c);
            uint32_t nPts = 0;
            if (held != tiles.cend() && held->first == tile_key(r, c)) {
                nPts = held->second.stats.records;
                ++held;
            }
            const bool written =
                format_tile_record(record, width, r, c, nPts) && DBFWriteTuple(hDBF, k, record);
            if (!written || table.failed()) return table.close(dbfname, true);
        }
    }
    return table.close(dbfname);
}
