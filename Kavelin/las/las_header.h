// The public headers of LAS files of every version: the LAS 1.4 header,
// whose first 227 bytes are the library's LAS 1.2 header and whose first 235
// are the LAS 1.3 header, the header sizes, and reading a header of any
// version with its point counts.
#ifndef KAVELIN_LAS_HEADER_H
#define KAVELIN_LAS_HEADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// The size of the public header of LAS 1.minor.
uint16_t header_size_of_version(uint8_t minor);
// Reads `bytes` bytes at byte `offset` of the file into `into`; false when
// the file ends first or cannot be read.
bool read_file_at(FILE *fp, uint64_t offset, void *into, size_t bytes);

// The point count of a header: the 64-bit count of LAS 1.4, the 32-bit count
// of every other version.
uint64_t header_point_count(const LAS14Header &h);
// The same for an open input whose first 227 bytes are `h`: a LAS 1.4 input's
// 64-bit count is read from the file (0 when it cannot be read).
uint64_t input_point_count(FILE *fp, const LAS12Header &h);

// The end of the point data a header declares, or UINT64_MAX when it lies
// beyond what 64 bits count.
uint64_t declared_points_end(const LAS14Header &h);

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
// Writes the first `bytes` bytes of `h` over the file's first bytes, through
// the stream; false when they cannot be written.
bool write_las_header(FILE *fp, const LAS14Header &h, size_t bytes);

#endif  // KAVELIN_LAS_HEADER_H
