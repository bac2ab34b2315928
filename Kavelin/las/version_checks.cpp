// The survey's own checks of LAS 1.3 and 1.4 files.
#include "las/version_checks.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/base.h"
#include "las/las_header.h"
#include "las/vlrs.h"

namespace {

// Closes the stream on every path out of a check.
struct Stream {
    FILE *fp;
    ~Stream() {
        if (fp != nullptr) fclose(fp);
    }
};

// The point formats the survey takes in LAS 1.minor, as the refusals name them.
const char *accepted_formats(uint8_t minor) {
    return minor == 4 ? "0, 1, 2, 3, 6, 7 or 8" : "0, 1, 2 or 3";
}

bool has_waveform_packets(uint8_t format) {
    return format == 4 || format == 5 || format == 9 || format == 10;
}

bool format_accepted(uint8_t minor, uint8_t format) {
    return format <= 3 || (minor == 4 && format >= 6 && format <= 8);
}

// The legacy counts of a LAS 1.4 header against the rule; prints the reason
// on a fault.
bool legacy_counts_follow_rule(const char *filename, const LAS14Header &h) {
    uint64_t by_return[15];  // out of the packed header
    memcpy(by_return, h.NumberOfPointsByReturn, sizeof by_return);
    const LegacyCounts want =
        legacy_counts(h.base.PointDataFormatID, h.NumberOfPointRecords, by_return);
    bool same = h.base.NumberOfPointReturns == want.points;
    for (int k = 0; k < 5; ++k)
        same = same && h.base.NumberOfPointsByReturn[k] == want.by_return[k];
    if (same) return true;
    const char *rule = h.base.PointDataFormatID >= 6         ? "0"
                       : h.NumberOfPointRecords > UINT32_MAX ? "0, as the count passes 32 bits"
                                                             : "those of its 64-bit counts";
    printf(
        "\nThe legacy point counts of %s do not follow its 64-bit counts: with LAS 1.4 "
        "point format %u and %" PRIu64 " points they must be %s\n",
        filename, static_cast<unsigned>(h.base.PointDataFormatID), h.NumberOfPointRecords, rule);
    return false;
}

// The header of a LAS 1.3 or 1.4 file of `file_size` bytes, as many bytes as
// its version's header takes, into *h; its HeaderSize and OffsetToData
// checked against them. Prints the reason and returns false on a fault.
bool read_extended_header(FILE *fp, const char *filename, uint64_t file_size, LAS14Header *h) {
    if (!read_las_header(fp, h, 26)) {
        printf("%s", unreadable_message(filename).c_str());
        return false;
    }
    const uint8_t minor = h->base.VersionMinor;
    const uint16_t size = header_size_of_version(minor);
    if (file_size < size || !read_las_header(fp, h, size)) {
        printf("\nFile %s is %" PRIu64
               " bytes long, too short for the %u-byte header of LAS 1.%u\n",
               filename, file_size, static_cast<unsigned>(size), static_cast<unsigned>(minor));
        return false;
    }
    const LAS12Header &b = h->base;
    if (b.HeaderSize < size) {
        printf("\nHeaderSize of %s is %u, but the header of LAS 1.%u is %u bytes\n", filename,
               static_cast<unsigned>(b.HeaderSize), static_cast<unsigned>(minor),
               static_cast<unsigned>(size));
        return false;
    }
    if (b.OffsetToData < b.HeaderSize) {
        printf("\nOffsetToData of %s is %u, inside its %u-byte LAS 1.%u header\n", filename,
               b.OffsetToData, static_cast<unsigned>(b.HeaderSize), static_cast<unsigned>(minor));
        return false;
    }
    return true;
}

// The point format of a LAS 1.3 or 1.4 header, accepted for its version, and
// its records at least as long as the format's. Prints the reason and
// returns false on a fault.
bool point_format_accepted(const char *filename, const LAS12Header &b) {
    const uint8_t minor = b.VersionMinor;
    const uint8_t format = b.PointDataFormatID;
    if (!format_accepted(minor, format)) {
        if (has_waveform_packets(format) && (minor == 4 || format <= 5))
            printf(
                "\nPointDataFormatID in %s is %u, whose records carry waveform packets: "
                "their offsets would point nowhere in a tile. Only %s is accepted in "
                "LAS 1.%u\n",
                filename, static_cast<unsigned>(format), accepted_formats(minor),
                static_cast<unsigned>(minor));
        else
            printf(
                "\nPointDataFormatID in %s is %u, which LAS 1.%u does not define. Only %s is "
                "accepted in LAS 1.%u\n",
                filename, static_cast<unsigned>(format), static_cast<unsigned>(minor),
                accepted_formats(minor), static_cast<unsigned>(minor));
        return false;
    }
    if (b.PointDataRecordLength < format_record_size(format)) {
        printf(
            "\nData format of %s (%u) needs records of at least %u bytes, but its Length of "
            "Data Record is %u\n",
            filename, static_cast<unsigned>(format),
            static_cast<unsigned>(format_record_size(format)),
            static_cast<unsigned>(b.PointDataRecordLength));
        return false;
    }
    return true;
}

// The extended VLRs of a LAS 1.4 header: after its point data and wholly
// inside the file of `file_size` bytes. A LAZ file's (`compressed`) point
// data is shorter than its records: its extended VLRs only start after the
// point data's start. Prints the reason and returns false on a fault.
bool extended_vlrs_in_file(FILE *fp, const char *filename, uint64_t file_size, const LAS14Header &h,
                           bool compressed) {
    const uint32_t count = h.NumberOfExtendedVariableLengthRecords;
    const uint64_t start = h.StartOfFirstExtendedVariableLengthRecord;
    if (count == 0) return true;
    if (compressed && start <= h.base.OffsetToData) {
        printf("\nThe extended VLRs of %s start at byte %" PRIu64
               ", before its point data, which starts at byte %u\n",
               filename, start, h.base.OffsetToData);
        return false;
    }
    const uint64_t points_end = declared_points_end(h);
    if (!compressed && start < points_end) {
        printf("\nThe extended VLRs of %s start at byte %" PRIu64
               ", inside its point data, which ends at byte %" PRIu64 "\n",
               filename, start, points_end);
        return false;
    }
    ExtendedVlrs found;
    std::string why;
    if (!find_extended_vlrs(fp, file_size, start, count, &found, &why)) {
        printf("\nThe extended VLRs of %s do not lie inside the file: %s\n", filename, why.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool is_las13_or_14(const char *filename) {
    struct stat st;
    if (stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const size_t n = strlen(filename);
    if (n <= 4 || filename[n - 4] != '.' || strcmp(filename + n - 3, "las") != 0) return false;
    Stream in{fopen(filename, "rb")};
    unsigned char start[26];
    if (in.fp == nullptr || fread(start, 1, sizeof start, in.fp) != sizeof start) return false;
    return memcmp(start, "LASF", 4) == 0 && start[24] == 1 && (start[25] == 3 || start[25] == 4);
}

bool check_extended_las(const char *filename, LasLayout *layout, bool compressed) {
    Stream in{fopen(filename, "rb")};
    struct stat st;
    if (in.fp == nullptr || fstat(fileno(in.fp), &st) != 0) {
        printf("%s", unreadable_message(filename).c_str());
        return false;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    LAS14Header h;
    if (!read_extended_header(in.fp, filename, file_size, &h)) return false;
    if (compressed) h.base.PointDataFormatID &= 0x3F;
    const LAS12Header &b = h.base;
    if (!point_format_accepted(filename, b)) return false;
    if (b.VersionMinor == 4) {
        if (!legacy_counts_follow_rule(filename, h)) return false;
        if (!extended_vlrs_in_file(in.fp, filename, file_size, h, compressed)) return false;
    }
    *layout = las_layout(b.VersionMinor, b.PointDataFormatID, b.PointDataRecordLength);
    return true;
}
