// The final header of every tile file: its own point count, counts by return
// number and extent, under the last input's header.
#include <cstdio>
#include <cstring>
#include <string>

#include "Kavelin.h"

void finalize_tile_headers(const TileNames &tileNames, LAS12Header *ph12) {
    static const char software[24] = "Vostrel_LiDAR Utilities";
    // The tiles that hold records, rows from the south and, within a row,
    // columns from the west.
    for (const auto &[key, t] : _tileInfo) {
        if (t.nPts == 0) continue;
        const std::string tile = tileNames.name(key_row(key), key_col(key));
        const char *name = tile.c_str();

        memcpy(ph12->GeneratingSoftware, software, sizeof software);
        ph12->NumberOfPointReturns = t.nPts;
        memcpy(ph12->NumberOfPointsByReturn, t.Ret, sizeof t.Ret);
        ph12->MaxX = t.Xmax;
        ph12->MinX = t.Xmin;
        ph12->MaxY = t.Ymax;
        ph12->MinY = t.Ymin;
        ph12->MaxZ = t.Zmax;
        ph12->MinZ = t.Zmin;

        FILE *fp = fopen(name, "r+b");
        if (fp == nullptr) fail_run("\nFailed to open tile file %s to write its header\n", name);
        // The tile keeps the layout fields of the input that created it, so
        // its header always agrees with where its records are.
        LAS12Header own;
        if (fread(&own, sizeof own, 1, fp) != 1) {
            fclose(fp);
            fail_run("\nFailed to read the header of tile file %s\n", name);
        }
        ph12->HeaderSize = own.HeaderSize;
        ph12->OffsetToData = own.OffsetToData;
        ph12->NumberOfVariableLengthRecords = own.NumberOfVariableLengthRecords;

        const bool written = fseek(fp, 0, SEEK_SET) == 0 &&
                             fwrite(ph12, sizeof *ph12, 1, fp) == 1 && fflush(fp) == 0;
        if (fclose(fp) != 0 || !written)
            fail_run("\nFailed to write the header of tile file %s\n", name);
    }
}
