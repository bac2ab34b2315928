// The final header of every tile file: its own point count, counts by return
// number and extent, under the last input's header.
#include <cstdio>
#include <cstring>

#include "Kavelin.h"

void finalize_tile_headers(const Tile *pTile, const TileNameArray &tileNames, LAS12Header *ph12) {
    static const char software[24] = "Vostrel_LiDAR Utilities";
    for (unsigned row = 0; row < pTile->Rows; ++row) {
        for (unsigned col = 0; col < pTile->Cols; ++col) {
            const TileStruct &t = _tileInfo[row][col];
            if (t.nPts == 0) continue;
            const char *name = tileNames[row][col].c_str();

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
            if (fp == nullptr)
                fail_run("\nFailed to open tile file %s to write its header\n", name);
            // The tile keeps the layout fields of the input that created it,
            // so its header always agrees with where its records are.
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
}
