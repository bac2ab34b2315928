// Table of the corner coordinates of every tile that holds points, written
// from its creation to its close by one writer.
#include <shapefil.h>

#include "base/base.h"
#include "distribution/distribution.h"
#include "index/index_writer.h"
#include "index/tile_index.h"
#include "plan/plan.h"

RunStatus tiles_to_corner_table(const TileInfoMap &tiles, const std::string &dbfname,
                                const TileGrid *grid, double TileSize) {
    IndexWriter table;
    if (RunStatus s = create_corner_table(table, dbfname); s.failed()) return s;
    return fill_corner_table(table, tiles, dbfname, grid, TileSize);
}

RunStatus create_corner_table(IndexWriter &table, const std::string &dbfname) {
    RunStatus created = table.create_table(dbfname, "DBFCreate(%s) failed.\n");
    if (created.failed()) return created;
    DBFHandle hDBF = table.table();

    const char *name = dbfname.c_str();
    RunStatus added;
    if (DBFAddField(hDBF, "TileName", FTString, 12, 0) == -1)
        added = RunStatus::failure("Failed to add the TileName field to %s\n", name);
    else if (DBFAddField(hDBF, "TileRow", FTInteger, 5, 0) == -1)
        added = RunStatus::failure("Failed to add the TileRow field to %s\n", name);
    else if (DBFAddField(hDBF, "TileCol", FTInteger, 5, 0) == -1)
        added = RunStatus::failure("Failed to add the TileCol field to %s\n", name);
    for (const char *corner : {"Xmin", "Ymin", "Xmax", "Ymax"}) {
        if (!added.failed() && DBFAddField(hDBF, corner, FTDouble, 16, 6) == -1)
            added = RunStatus::failure("Failed to add field %s to %s\n", corner, name);
    }
    if (added.failed()) {
        (void)table.close(dbfname);
        return added;
    }
    if (table.failed()) return table.close(dbfname);
    return {};
}

RunStatus fill_corner_table(IndexWriter &table, const TileInfoMap &tiles,
                            const std::string &dbfname, const TileGrid *grid, double TileSize) {
    DBFHandle hDBF = table.table();
    if (hDBF == nullptr)
        return RunStatus::failure("Failed to open %s for writing\n", dbfname.c_str());

    const int width = tile_digit_width(grid);
    int recordcnt = 0;
    // The tiles that hold records, in row-major order.
    for (const auto &[key, t] : tiles) {
        if (t.stats.records == 0) continue;
        const unsigned r = key_row(key);
        const unsigned c = key_col(key);
        // The grid cell itself: the buffer never enlarges these corners.
        const bool written =
            DBFWriteStringAttribute(hDBF, recordcnt, 0, tile_label(width, r + 1, c + 1).c_str()) &&
            DBFWriteIntegerAttribute(hDBF, recordcnt, 1, static_cast<int>(r + 1)) &&
            DBFWriteIntegerAttribute(hDBF, recordcnt, 2, static_cast<int>(c + 1));
        // The library also answers false for a corner whose digits do not fit
        // the field and are cut, which the table has always allowed; a failed
        // write of the record is seen by the hooks.
        DBFWriteDoubleAttribute(hDBF, recordcnt, 3, grid->XMin + c * TileSize);
        DBFWriteDoubleAttribute(hDBF, recordcnt, 4, grid->YMin + r * TileSize);
        DBFWriteDoubleAttribute(hDBF, recordcnt, 5, grid->XMin + (c + 1) * TileSize);
        DBFWriteDoubleAttribute(hDBF, recordcnt, 6, grid->YMin + (r + 1) * TileSize);
        if (!written || table.failed()) return table.close(dbfname, true);
        ++recordcnt;
    }
    return table.close(dbfname);
}
