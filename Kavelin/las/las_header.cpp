// Reading the public header of a LAS file of any version, and its counts.
#include "las/las_header.h"

#include <cstring>

bool read_file_at(FILE *fp, uint64_t offset, void *into, size_t bytes) {
    return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(into, 1, bytes, fp) == bytes;
}

uint16_t header_size_of_version(uint8_t minor) {
    return minor <= 2 ? kLas12HeaderSize : minor == 3 ? kLas13HeaderSize : kLas14HeaderSize;
}

uint64_t header_point_count(const LAS14Header &h) {
    return h.base.VersionMinor == 4 ? h.NumberOfPointRecords : h.base.NumberOfPointReturns;
}

uint64_t input_point_count(FILE *fp, const LAS12Header &h) {
    if (h.VersionMinor != 4) return h.NumberOfPointReturns;
    uint64_t count = 0;
    if (!read_file_at(fp, offsetof(LAS14Header, NumberOfPointRecords), &count, sizeof count))
        return 0;
    return count;
}

uint64_t declared_points_end(const LAS14Header &h) {
    const uint64_t points = header_point_count(h);
    const uint64_t length = h.base.PointDataRecordLength;
    if (length != 0 && points > (UINT64_MAX - h.base.OffsetToData) / length) return UINT64_MAX;
    return h.base.OffsetToData + points * length;
}

LegacyCounts legacy_counts(uint8_t format, uint64_t points, const uint64_t by_return[15]) {
    LegacyCounts c;
    if (format >= 6 || points > UINT32_MAX) return c;
    c.points = static_cast<uint32_t>(points);
    for (int k = 0; k < 5; ++k)
        c.by_return[k] = by_return[k] <= UINT32_MAX ? static_cast<uint32_t>(by_return[k]) : 0;
    return c;
}

bool write_las_header(FILE *fp, const LAS14Header &h, size_t bytes) {
    return fseek(fp, 0, SEEK_SET) == 0 && fwrite(&h, bytes, 1, fp) == 1;
}

bool read_las_header(FILE *fp, LAS14Header *h, size_t bytes) {
    memset(h, 0, sizeof *h);
    if (bytes > sizeof *h) bytes = sizeof *h;
    return read_file_at(fp, 0, h, bytes);
}
