// The final header of every tile file: its own point count, counts by return
// number and extent, under the last input's header.
#include "distribution/tile_headers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "distribution/point_record.h"
#include "distribution/tile_statistics.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"
#include "run/run_status.h"
#include "run/stop_signals.h"

const char kGeneratingSoftware[24] = "Vostrel_LiDAR Utilities";

void set_final_tile_header(LAS12Header *header, const TileStruct &stats, const LAS12Header &own) {
    // The text and its terminating zero; the field's last bytes stay the template's.
    static_assert(sizeof header->GeneratingSoftware >= sizeof kGeneratingSoftware);
    memcpy(header->GeneratingSoftware, kGeneratingSoftware, sizeof kGeneratingSoftware);
    header->NumberOfPointReturns = stats.nPts;
    memcpy(header->NumberOfPointsByReturn, stats.Ret, sizeof stats.Ret);
    header->MaxX = stats.Xmax;
    header->MinX = stats.Xmin;
    header->MaxY = stats.Ymax;
    header->MinY = stats.Ymin;
    header->MaxZ = stats.Zmax;
    header->MinZ = stats.Zmin;
    // The tile keeps the layout fields of the input that created it, so its
    // header always agrees with where its records are.
    header->HeaderSize = own.HeaderSize;
    header->OffsetToData = own.OffsetToData;
    header->NumberOfVariableLengthRecords = own.NumberOfVariableLengthRecords;
}

RunStatus finalize_tile_headers(const TileNames &tileNames, LAS12Header *ph12) {
    // The tiles that hold records, rows from the south and, within a row,
    // columns from the west.
    for (const auto &[key, t] : _tileInfo) {
        if (t.nPts == 0) continue;
        if (RunStatus s = stop_point(tileNames.prefix); s.failed()) return s;
        const std::string tile = tileNames.name(key_row(key), key_col(key));
        const char *name = tile.c_str();

        FILE *fp = fopen(name, "r+b");
        if (fp == nullptr)
            return RunStatus::failure("\nFailed to open tile file %s to write its header\n", name);
        LAS12Header own;
        if (fread(&own, sizeof own, 1, fp) != 1) {
            fclose(fp);
            return RunStatus::failure("\nFailed to read the header of tile file %s\n", name);
        }
        set_final_tile_header(ph12, t, own);

        const bool written = fseek(fp, 0, SEEK_SET) == 0 &&
                             fwrite(ph12, sizeof *ph12, 1, fp) == 1 && fflush(fp) == 0;
        if (fclose(fp) != 0 || !written)
            return RunStatus::failure("\nFailed to write the header of tile file %s\n", name);
    }
    return {};
}
