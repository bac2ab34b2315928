// The variable length records of a LAS file, between its header and its
// point data, and the extended ones of a LAS 1.4 file, after its point
// data: finding them in order, and following the extended ones through the
// file.
#ifndef KAVELIN_LAS_VLRS_H
#define KAVELIN_LAS_VLRS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "las/las_header.h"

// The extended variable length records of a LAS 1.4 file: where the first
// starts, how many there are and how many bytes they take together.
struct ExtendedVlrs {
    uint64_t start = 0;
    uint32_t count = 0;
    uint64_t bytes = 0;
};
// Follows the extended VLRs from `start` through `count` headers in a file of
// `file_size` bytes. False, with the reason in *why, when one of them does
// not lie wholly inside the file.
bool find_extended_vlrs(FILE *fp, uint64_t file_size, uint64_t start, uint32_t count,
                        ExtendedVlrs *found, std::string *why);

// The records of the coordinate reference system: user "LASF_Projection",
// the GeoKeyDirectory and the WKT of the system.
constexpr uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr uint16_t kWktRecord = 2112;
inline bool is_projection_user(const char (&user_id)[16]) {
    static const char user[16] = "LASF_Projection";
    return memcmp(user_id, user, sizeof user) == 0;
}

// Goes through the variable length records of a file whose header is `h`,
// in order, from HeaderSize up to OffsetToData: calls visit(v) with the
// stream at the record's data for each record whose header and data lie
// before the point data, and stops when it returns true (true then), or at
// the first record that cannot be read or does not fit (false).
template <typename Visit>
bool find_vlr(FILE *fp, const LAS12Header &h, Visit &&visit) {
    uint64_t at = h.HeaderSize;
    for (uint32_t n = 0; n < h.NumberOfVariableLengthRecords; ++n) {
        LASVLRHeader v;
        if (at + sizeof v > h.OffsetToData || fseeko(fp, static_cast<off_t>(at), SEEK_SET) != 0 ||
            fread(&v, sizeof v, 1, fp) != 1)
            return false;
        at += sizeof v + v.RecordLengthAfterHeader;
        if (at > h.OffsetToData) return false;
        if (visit(v)) return true;
    }
    return false;
}
// Goes through the extended variable length records of a LAS 1.4 file whose
// header is `h` in the same way, from StartOfFirstExtendedVariableLengthRecord
// on, stopping at the first that cannot be read.
template <typename Visit>
bool find_extended_vlr(FILE *fp, const LAS14Header &h, Visit &&visit) {
    uint64_t at = h.StartOfFirstExtendedVariableLengthRecord;
    for (uint32_t n = 0; n < h.NumberOfExtendedVariableLengthRecords; ++n) {
        LASExtendedVLRHeader v;
        if (fseeko(fp, static_cast<off_t>(at), SEEK_SET) != 0 || fread(&v, sizeof v, 1, fp) != 1)
            return false;
        if (visit(v)) return true;
        at += sizeof v + v.RecordLengthAfterHeader;
    }
    return false;
}

#endif  // KAVELIN_LAS_VLRS_H
