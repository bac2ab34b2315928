/*
 * Vostrel LiDAR Utilities: shared library of the suite's LAS tools.
 *
 * LAS 1.0-1.2 public header and point records (packed, little-endian, the
 * in-memory layout is the on-disk layout), the LAS type code, and the
 * library's C interface. This header compiles as C11 and as C++.
 */
#ifndef VOSTREL_LIDAR_H
#define VOSTREL_LIDAR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VOSTREL_API __declspec(dllexport)
#else
#define VOSTREL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define VOSTREL_STATIC_ASSERT static_assert
extern "C" {
#else
#define VOSTREL_STATIC_ASSERT _Static_assert
#endif

#pragma pack(push, 1)

/* Public header block of a LAS 1.2 file: 227 bytes at offset 0. */
typedef struct LAS12Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
} LAS12Header;

/* LAS 1.1: bytes 6-7 are reserved instead of the global encoding. */
typedef struct LAS11Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
} LAS11Header;

/* LAS 1.0: bytes 4-7 are one reserved word; bytes 90-93 date the flight. */
typedef struct LAS10Header {
    char LASF[4];
    uint32_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FlightDateJulian;
    uint16_t Year;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
} LAS10Header;

/* Point data record format 0 (20 bytes); the leading 20 bytes of all four. */
typedef struct LAS12fm0 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield; /* return number bits 0-2, number of returns 3-5,
                        scan direction 6, edge of flight line 7 */
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
} LAS12fm0;

/* Point data record format 1 (28 bytes). */
typedef struct LAS12fm1 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
} LAS12fm1;

/* Point data record format 2 (26 bytes). */
typedef struct LAS12fm2 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
} LAS12fm2;

/* Point data record format 3 (34 bytes). */
typedef struct LAS12fm3 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
} LAS12fm3;

/* Header of a variable length record (54 bytes); RecordLengthAfterHeader
 * bytes of the record follow it. */
typedef struct LASVLRHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint16_t RecordLengthAfterHeader;
    char Description[32];
} LASVLRHeader;

#pragma pack(pop)

/* The three header versions share one layout and one size. */
VOSTREL_STATIC_ASSERT(sizeof(LAS12Header) == 227, "LAS12Header must be 227 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS11Header) == 227, "LAS11Header must be 227 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS10Header) == 227, "LAS10Header must be 227 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS12fm0) == 20, "LAS12fm0 must be 20 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS12fm1) == 28, "LAS12fm1 must be 28 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS12fm2) == 26, "LAS12fm2 must be 26 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LAS12fm3) == 34, "LAS12fm3 must be 34 bytes");
VOSTREL_STATIC_ASSERT(sizeof(LASVLRHeader) == 54, "LASVLRHeader must be 54 bytes");

VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, FileSourceID) == 4, "FileSourceID at 4");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GlobalEncoding) == 6, "GlobalEncoding at 6");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GUIDData1) == 8, "GUIDData1 at 8");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GUIDData2) == 12, "GUIDData2 at 12");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GUIDData3) == 14, "GUIDData3 at 14");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GUIDData4) == 16, "GUIDData4 at 16");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, VersionMajor) == 24, "VersionMajor at 24");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, VersionMinor) == 25, "VersionMinor at 25");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, SystemIdentifier) == 26, "SystemIdentifier at 26");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, GeneratingSoftware) == 58, "GeneratingSoftware at 58");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, FileCreationDay) == 90, "FileCreationDay at 90");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, FileCreationYear) == 92, "FileCreationYear at 92");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, HeaderSize) == 94, "HeaderSize at 94");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, OffsetToData) == 96, "OffsetToData at 96");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, NumberOfVariableLengthRecords) == 100, "NVLR at 100");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, PointDataFormatID) == 104, "format at 104");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, PointDataRecordLength) == 105, "record length at 105");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, NumberOfPointReturns) == 107, "point count at 107");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, NumberOfPointsByReturn) == 111, "by return at 111");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, XScaleFactor) == 131, "XScaleFactor at 131");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, YScaleFactor) == 139, "YScaleFactor at 139");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, ZScaleFactor) == 147, "ZScaleFactor at 147");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, XOffset) == 155, "XOffset at 155");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, YOffset) == 163, "YOffset at 163");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, ZOffset) == 171, "ZOffset at 171");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MaxX) == 179, "MaxX at 179");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MinX) == 187, "MinX at 187");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MaxY) == 195, "MaxY at 195");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MinY) == 203, "MinY at 203");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MaxZ) == 211, "MaxZ at 211");
VOSTREL_STATIC_ASSERT(offsetof(LAS12Header, MinZ) == 219, "MinZ at 219");
VOSTREL_STATIC_ASSERT(offsetof(LAS11Header, Reserved) == 6, "LAS11 Reserved at 6");
VOSTREL_STATIC_ASSERT(offsetof(LAS11Header, FileCreationDay) == 90, "LAS11 day at 90");
VOSTREL_STATIC_ASSERT(offsetof(LAS11Header, MinZ) == 219, "LAS11 MinZ at 219");
VOSTREL_STATIC_ASSERT(offsetof(LAS10Header, Reserved) == 4, "LAS10 Reserved at 4");
VOSTREL_STATIC_ASSERT(offsetof(LAS10Header, GUIDData1) == 8, "LAS10 GUIDData1 at 8");
VOSTREL_STATIC_ASSERT(offsetof(LAS10Header, FlightDateJulian) == 90, "LAS10 flight day at 90");
VOSTREL_STATIC_ASSERT(offsetof(LAS10Header, Year) == 92, "LAS10 year at 92");
VOSTREL_STATIC_ASSERT(offsetof(LAS10Header, MinZ) == 219, "LAS10 MinZ at 219");

VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, Intensity) == 12, "Intensity at 12");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, bitfield) == 14, "bitfield at 14");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, Classification) == 15, "Classification at 15");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, ScanAngleRank) == 16, "ScanAngleRank at 16");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, UserData) == 17, "UserData at 17");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm0, PointSourceID) == 18, "PointSourceID at 18");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm1, GPSTime) == 20, "fm1 GPSTime at 20");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm2, Red) == 20, "fm2 Red at 20");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm2, Green) == 22, "fm2 Green at 22");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm2, Blue) == 24, "fm2 Blue at 24");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm3, GPSTime) == 20, "fm3 GPSTime at 20");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm3, Red) == 28, "fm3 Red at 28");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm3, Green) == 30, "fm3 Green at 30");
VOSTREL_STATIC_ASSERT(offsetof(LAS12fm3, Blue) == 32, "fm3 Blue at 32");

/*
 * LAS type code returned by check_las:
 *   1, 2  LAS 1.0, point formats 0 and 1
 *   3, 4  LAS 1.1, point formats 0 and 1
 *   5-8   LAS 1.2, point formats 0 to 3
 *   0     LAS 1.0 or 1.1 declaring point format 2 or 3 (no record layout)
 *   < 0   refused
 */

/* Size in bytes of one point record of a type code; 0 for the codes that
 * have no record layout. */
static inline size_t las_record_size(int16_t type_code) {
    switch (type_code) {
        case 1:
        case 3:
        case 5:
            return sizeof(LAS12fm0);
        case 2:
        case 4:
        case 6:
            return sizeof(LAS12fm1);
        case 7:
            return sizeof(LAS12fm2);
        case 8:
            return sizeof(LAS12fm3);
        default:
            return 0;
    }
}

/* The type code of a header's version (major, minor), point format and point
 * record length, as check_las gives it; -1 where check_las refuses the file
 * (another version or format, or a record length that is not the format's).
 * It reads the fields alone and prints nothing. */
static inline int16_t las_type_code(uint8_t major, uint8_t minor, uint8_t format,
                                    unsigned record_length) {
    if (major != 1 || minor > 2 || format > 3) return -1;
    if (minor <= 1 && format >= 2) return 0;
    /* The record size of the point format, as a LAS 1.2 type code gives it. */
    if (record_length != las_record_size((int16_t)(5 + format))) return -1;
    return (int16_t)(1 + 2 * minor + format);
}

/* ---- LAS file checks ---------------------------------------------------- */
VOSTREL_API int16_t check_las(const char *filename);
VOSTREL_API int16_t file_access(const char *filename);
VOSTREL_API int16_t check_file_extension(const char *filename, const char *extension);
VOSTREL_API void error_msg(int i, const char *text);

/* ---- Header maintenance ------------------------------------------------- */
VOSTREL_API void update_header(const char *filename);
VOSTREL_API void initialize_header10(LAS10Header *ph);
VOSTREL_API void initialize_header11(LAS11Header *ph);
VOSTREL_API void initialize_header12(LAS12Header *ph);

/* ---- Argument and file-name checks -------------------------------------- */
VOSTREL_API void check_numeric_argument(const char *str);
VOSTREL_API void check_DEM(const char *str);
VOSTREL_API int16_t check_YN(const char *text);

/* ---- Paired quicksorts -------------------------------------------------- */
VOSTREL_API void l_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind);
VOSTREL_API void l_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
VOSTREL_API void d_qs(double *p, int32_t left, int32_t right, int32_t *p_ind);
VOSTREL_API void d_quicksort(double *p, int32_t count, int32_t *p_ind);
VOSTREL_API void l_parallel_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind,
                               int32_t deep);
VOSTREL_API void l_parallel_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
VOSTREL_API void d_parallel_qs(double *p, int32_t left, int32_t right, int32_t *p_ind,
                               int32_t deep);
VOSTREL_API void d_parallel_quicksort(double *p, int32_t count, int32_t *p_ind);

/* ---- Suite banner -------------------------------------------------------- */
VOSTREL_API void credits(void);

#ifdef __cplusplus
}
#endif

#endif /* VOSTREL_LIDAR_H */
