// The layout of a survey's inputs: their LAS version, point format and
// record length, which fix how their records are read and how the tiles'
// headers are written. LAS 1.0 to 1.2 as the library's type code gives them;
// LAS 1.3 (point formats 0 to 3) and LAS 1.4 (formats 0 to 3 and 6 to 8),
// which the survey accepts with -x, with their public header, their extended
// variable length records and the survey's own checks of such a file.
#ifndef KAVELIN_LAS_LAYOUT_H
#define KAVELIN_LAS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Vostrel_LiDAR.h"

#pragma pack(push, 1)
// The public header of a LAS 1.4 file, 375 bytes at offset 0. Its first 227
// bytes are laid out as a LAS 1.2 header (`base`) and its first 235 bytes are
// the header of a LAS 1.3 file.
struct LAS14Header {
    LAS12Header base;
    uint64_t StartOfWaveformDataPacketRecord;  // LAS 1.3 and 1.4
    uint64_t StartOfFirstExtendedVariableLengthRecord;
    uint32_t NumberOfExtendedVariableLengthRecords;
    uint64_t NumberOfPointRecords;
    uint64_t NumberOfPointsByReturn[15];  // returns 1 to 15
};
// The header of an extended variable length record (60 bytes), stored after
// the point data of a LAS 1.4 file; RecordLengthAfterHeader bytes follow it.
struct LASExtendedVLRHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint64_t RecordLengthAfterHeader;
    char Description[32];
};
#pragma pack(pop)
static_assert(sizeof(LAS14Header) == 375, "LAS14Header must be 375 bytes");
static_assert(offsetof(LAS14Header, StartOfWaveformDataPacketRecord) == 227, "waveform at 227");
static_assert(offsetof(LAS14Header, StartOfFirstExtendedVariableLengthRecord) == 235,
              "first extended VLR at 235");
static_assert(offsetof(LAS14Header, NumberOfExtendedVariableLengthRecords) == 243,
              "extended VLR count at 243");
static_assert(offsetof(LAS14Header, NumberOfPointRecords) == 247, "point count at 247");
static_assert(offsetof(LAS14Header, NumberOfPointsByReturn) == 255, "by return at 255");
static_assert(sizeof(LASExtendedVLRHeader) == 60, "LASExtendedVLRHeader must be 60 bytes");

constexpr uint16_t kLas12HeaderSize = 227;
constexpr uint16_t kLas13HeaderSize = 235;
constexpr uint16_t kLas14HeaderSize = 375;
constexpr uint16_t kGlobalEncodingWkt = 1u << 4;  // the coordinate reference system is WKT

// The version, point format and record length that every input of a survey
// shares, and what follows from them.
struct LasLayout {
    uint8_t minor = 2;                        // LAS 1.minor
    uint8_t format = 0;                       // point data format
    uint16_t record_length = 20;              // bytes of one record, extra bytes included
    uint16_t header_size = kLas12HeaderSize;  // public header bytes a tile's header takes
    uint8_t return_mask = 7;           // the bits of record byte 14 that hold the return number
    uint64_t tile_limit = UINT32_MAX;  // records a tile's header can count

    bool operator==(const LasLayout &) const = default;
};
// The layout of LAS 1.minor inputs of point format `format` whose records
// are `record_length` bytes long.
LasLayout las_layout(uint8_t minor, uint8_t format, uint16_t record_length);
// The layout of the inputs of a LAS 1.0 to 1.2 type code of the library (a
// code without records gives the format's record length of LAS 1.2).
LasLayout layout_of_type_code(int16_t code);
// LAS 1.3 and 1.4, which only -x lets a survey take.
inline bool is_extended_version(const LasLayout &layout) {
    return layout.minor >= 3;
}
// The size of a point record of a format of LAS 1.0 to 1.4 without extra
// bytes; 0 for a format that no version defines.
uint16_t format_record_size(uint8_t format);

// The point count of a header: the 64-bit count of LAS 1.4, the 32-bit count
// of every other version.
uint64_t header_point_count(const LAS14Header &h);
// The same for an open input whose first 227 bytes are `h`: a LAS 1.4 input's
// 64-bit count is read from the file (0 when it cannot be read).
uint64_t input_point_count(FILE *fp, const LAS12Header &h);

// The legacy point count and counts by return 1 to 5 that a LAS 1.4 header
// of `format` holds beside its 64-bit counts: 0 for formats 6 to 10, and for
// formats 0 to 5 the counts themselves when the point count fits 32 bits,
// else 0.
struct LegacyCounts {
    uint32_t points = 0;
    uint32_t by_return[5] = {0, 0, 0, 0, 0};
};
LegacyCounts legacy_counts(uint8_t format, uint64_t points, const uint64_t by_return[15]);

// Reads the first `bytes` bytes (227, 235 or 375) of an input's header into
// *h from the file's start; the fields beyond them are 0. False when the file
// ends first.
bool read_las_header(FILE *fp, LAS14Header *h, size_t bytes);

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

// True when the file is a LAS 1.3 or 1.4 file that -x lets the survey check
// itself: a regular file whose name ends in ".las", carrying the signature and
// version 1.3 or 1.4. It prints nothing.
bool is_las13_or_14(const char *filename);
// The survey's checks of a LAS 1.3 or 1.4 file, in the place of check_las:
// its header whole, its header size and point data offset fitting its
// version, an accepted point format (LAS 1.3: 0 to 3; LAS 1.4: 0 to 3 and 6
// to 8; the waveform formats 4, 5, 9 and 10 are refused), records at least as
// long as the format's, in LAS 1.4 the legacy counts following the 64-bit
// counts and the extended VLRs lying after the point data and inside the
// file. Prints the reason and returns false on a refusal; on success the
// inputs' layout is in *layout.
bool check_extended_las(const char *filename, LasLayout *layout);

#endif  // KAVELIN_LAS_LAYOUT_H
