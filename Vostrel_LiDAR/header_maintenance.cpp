// Header maintenance: rebuilding the point statistics of an existing LAS
// file from the records it holds, and the defaults of a new, empty header.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Vostrel_LiDAR.h"

namespace {

// Records are read this many at a time; the statistics do not depend on it.
constexpr size_t kRecordsPerBlock = 4096;

// Running statistics of the stored integers. The extremes are taken from
// the first record, so they are the true extremes whatever the values.
struct PointStatistics {
    uint32_t return_count = 0;
    uint32_t ReturnNumberCount[5] = {0, 0, 0, 0, 0};
    int32_t min_x = 0, max_x = 0;
    int32_t min_y = 0, max_y = 0;
    int32_t min_z = 0, max_z = 0;

    void add(const LAS12fm0 &rec) {
        if (return_count == 0) {
            min_x = max_x = rec.X;
            min_y = max_y = rec.Y;
            min_z = max_z = rec.Z;
        } else {
            if (rec.X > max_x) max_x = rec.X;
            if (rec.X < min_x) min_x = rec.X;
            if (rec.Y > max_y) max_y = rec.Y;
            if (rec.Y < min_y) min_y = rec.Y;
            if (rec.Z > max_z) max_z = rec.Z;
            if (rec.Z < min_z) min_z = rec.Z;
        }
        // The return number is the low three bits; only 1 to 5 have a slot.
        const unsigned return_number = static_cast<uint8_t>(rec.bitfield) & 7u;
        if (return_number >= 1 && return_number <= 5) ReturnNumberCount[return_number - 1]++;
        return_count++;
    }
};

// Reads every whole record from the current position to the end of the
// file. A partial record at the end is neither counted nor touched.
void scan_records(FILE *fp, unsigned char *block, size_t record_size, PointStatistics &stats) {
    const size_t block_size = record_size * kRecordsPerBlock;
    for (;;) {
        const size_t got = fread(block, 1, block_size, fp);
        const size_t records = got / record_size;
        for (size_t k = 0; k < records; ++k) {
            // All four point formats begin with the 20 bytes of format 0.
            LAS12fm0 rec;
            memcpy(&rec, block + k * record_size, sizeof rec);
            stats.add(rec);
        }
        if (got < block_size) break;
    }
}

double real_coordinate(double scale, int32_t stored, double offset) {
    return scale * static_cast<double>(stored) + offset;
}

// Writes the fields shared by the three header versions; the callers set
// the version-specific bytes 4-7 and 90-93. Only the bytes named here are
// written: the rest of GUIDData4, SystemIdentifier and GeneratingSoftware
// stays as the caller left it.
template <typename Header>
void initialize_common(Header *ph, uint8_t version_minor) {
    memcpy(ph->LASF, "LASF", 4);
    ph->GUIDData1 = 0;
    ph->GUIDData2 = 0;
    ph->GUIDData3 = 0;
    ph->GUIDData4[0] = 0;
    ph->VersionMajor = 1;
    ph->VersionMinor = version_minor;
    ph->SystemIdentifier[0] = '\0';
    static const char software[] = "Vostrel LiDAR Utilities";  // 23 characters and the zero
    static_assert(sizeof software == 24, "generating software text is 24 bytes");
    memcpy(ph->GeneratingSoftware, software, sizeof software);
    ph->HeaderSize = sizeof(Header);
    ph->OffsetToData = sizeof(Header);
    ph->NumberOfVariableLengthRecords = 0;
    ph->PointDataFormatID = 0;
    ph->PointDataRecordLength = 0;
    ph->NumberOfPointReturns = 0;
    for (int k = 0; k < 5; ++k) ph->NumberOfPointsByReturn[k] = 0;
    ph->XScaleFactor = 1.0;
    ph->YScaleFactor = 1.0;
    ph->ZScaleFactor = 1.0;
    ph->XOffset = 0.0;
    ph->YOffset = 0.0;
    ph->ZOffset = 0.0;
    ph->MaxX = 0.0;
    ph->MinX = 0.0;
    ph->MaxY = 0.0;
    ph->MinY = 0.0;
    ph->MaxZ = 0.0;
    ph->MinZ = 0.0;
}

}  // namespace

extern "C" {

void update_header(const char *filename) {
    const int16_t type_code = check_las(filename);
    if (type_code < 0) exit(-1);
    const size_t record_size = las_record_size(type_code);
    if (record_size == 0) {
        printf("\nCannot update header of file %s: point formats 2 and 3 need LAS version 1.2\n",
               filename);
        exit(-1);
    }

    FILE *fp = fopen(filename, "r+b");
    if (fp == nullptr) {
        printf("\nCannot open binary file %s for header update\n\n", filename);
        exit(-1);
    }

    auto *ph = static_cast<LAS12Header *>(malloc(sizeof(LAS12Header)));
    if (ph == nullptr) {
        fclose(fp);
        printf("\nCannot allocate memory for storing %s header information\n", filename);
        exit(-1);
    }
    if (fread(ph, 1, sizeof(LAS12Header), fp) != sizeof(LAS12Header)) {
        free(ph);
        fclose(fp);
        printf("\nCannot update header of file %s: it ends before the end of its %d-byte header\n",
               filename, static_cast<int>(sizeof(LAS12Header)));
        exit(-1);
    }

    auto *block = static_cast<unsigned char *>(malloc(record_size * kRecordsPerBlock));
    if (block == nullptr) {
        free(ph);
        fclose(fp);
        printf("\nCannot allocate memory for storing a record of information from %s\n", filename);
        exit(-1);
    }

    // The records decide, not the point count the header claims. An offset
    // beyond the end of the file simply yields no record.
    PointStatistics stats;
    if (fseek(fp, static_cast<long>(ph->OffsetToData), SEEK_SET) == 0) {
        scan_records(fp, block, record_size, stats);
    }
    free(block);

    ph->NumberOfPointReturns = stats.return_count;
    for (int k = 0; k < 5; ++k) ph->NumberOfPointsByReturn[k] = stats.ReturnNumberCount[k];
    if (stats.return_count == 0) {
        ph->MaxX = ph->MinX = 0.0;
        ph->MaxY = ph->MinY = 0.0;
        ph->MaxZ = ph->MinZ = 0.0;
    } else {
        ph->MaxX = real_coordinate(ph->XScaleFactor, stats.max_x, ph->XOffset);
        ph->MinX = real_coordinate(ph->XScaleFactor, stats.min_x, ph->XOffset);
        ph->MaxY = real_coordinate(ph->YScaleFactor, stats.max_y, ph->YOffset);
        ph->MinY = real_coordinate(ph->YScaleFactor, stats.min_y, ph->YOffset);
        ph->MaxZ = real_coordinate(ph->ZScaleFactor, stats.max_z, ph->ZOffset);
        ph->MinZ = real_coordinate(ph->ZScaleFactor, stats.min_z, ph->ZOffset);
    }

    const bool written = fseek(fp, 0, SEEK_SET) == 0 &&
                         fwrite(ph, 1, sizeof(LAS12Header), fp) == sizeof(LAS12Header);
    const bool closed = fclose(fp) == 0;
    free(ph);
    if (!written || !closed) {
        printf("\nCannot write the updated header of file %s\n", filename);
        exit(-1);
    }

    printf("\rHeader of file %s has been updated    ", filename);
}

void initialize_header10(LAS10Header *ph) {
    initialize_common(ph, 0);
    ph->Reserved = 0;
    ph->FlightDateJulian = 0;
    ph->Year = 0;
}

void initialize_header11(LAS11Header *ph) {
    initialize_common(ph, 1);
    ph->FileSourceID = 0;
    ph->Reserved = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

void initialize_header12(LAS12Header *ph) {
    initialize_common(ph, 2);
    ph->FileSourceID = 0;
    ph->GlobalEncoding = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

}  // extern "C"
