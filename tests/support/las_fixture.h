// Test support: small LAS files written byte by byte for fixtures, and a
// reader for the tile files a run leaves.
#ifndef KAVELIN_TESTS_LAS_FIXTURE_H
#define KAVELIN_TESTS_LAS_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Vostrel_LiDAR.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

// One point record. Only the fields of the record's format are written.
struct Point {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Z = 0;
    uint16_t Intensity = 0;
    // Byte 14: formats 0 to 5 hold the return number in bits 0-2 and the
    // number of returns in 3-5; formats 6 to 10 in bits 0-3 and 4-7.
    uint8_t bitfield = 0x09;  // return 1 of 1
    uint8_t Classification = 2;
    uint8_t ScanAngleRank = 0;
    uint8_t UserData = 0;
    uint16_t PointSourceID = 0;
    double GPSTime = 0.0;
    uint16_t Red = 0;
    uint16_t Green = 0;
    uint16_t Blue = 0;
    // Formats 6 to 8 only.
    uint8_t Flags = 0;      // byte 15: classification flags, scanner channel, scan direction, edge
    int16_t ScanAngle = 0;  // in 0.006 degrees
    uint16_t NIR = 0;       // format 8
};

// A LAS file to write. By default the header is consistent with the points;
// the optional fields make it lie.
struct LasFile {
    uint8_t version_major = 1;
    uint8_t version_minor = 2;  // 3 and 4: a header of 235 and 375 bytes
    uint8_t format = 0;
    uint16_t global_encoding = 0;  // bytes 6-7 (reserved before LAS 1.2)
    // Bytes after the format's fields in every record (extra bytes), part of
    // the record length; they are filled with a pattern of the record.
    uint16_t extra_bytes = 0;
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0.0, 0.0, 0.0};
    std::string system_identifier = "FIXTURE";
    std::string generating_software = "fixture writer";
    uint16_t creation_day = 100;
    uint16_t creation_year = 2012;
    uint16_t file_source_id = 0;
    std::vector<Point> points;
    Bytes header_extra;  // bytes after the 227-byte header, counted in HeaderSize
    Bytes vlrs;          // variable length records, after header_extra
    uint32_t vlr_count = 0;
    Bytes trailing;  // stray bytes after the last record
    // LAS 1.4: extended variable length records after the trailing bytes,
    // and the header's start and count of them.
    Bytes evlrs;
    uint32_t evlr_count = 0;
    std::optional<uint64_t> evlr_start;        // default: where evlrs begin (0 without any)
    std::optional<uint64_t> claimed_points64;  // LAS 1.4 NumberOfPointRecords
    // LAS 1.4: the legacy point count and counts by return, instead of what
    // their rule gives (0 for formats 6 to 10; the counts for formats 0 to 5
    // when the point count fits 32 bits, else 0).
    std::optional<uint32_t> legacy_points;
    std::optional<std::vector<uint32_t>> legacy_by_return;

    std::optional<uint16_t> record_length;   // PointDataRecordLength
    std::optional<uint32_t> claimed_points;  // NumberOfPointReturns
    std::optional<uint32_t> offset_to_data;  // OffsetToData
    std::optional<uint16_t> header_size;     // HeaderSize
    // Extent written to the header: MinX, MaxX, MinY, MaxY, MinZ, MaxZ.
    std::optional<std::vector<double>> extent;

    // Adds a point at real coordinates (rounded to the scale grid), its
    // return byte laid out as the format lays it out.
    Point &add(double x, double y, double z, uint8_t return_number = 1,
               uint8_t number_of_returns = 1);
    // The return number of a point, as the format's bits hold it.
    unsigned return_number(const Point &p) const {
        return format >= 6 ? p.bitfield & 15u : p.bitfield & 7u;
    }
};

// A variable length record (54-byte header then payload).
Bytes make_vlr(const std::string &user_id, uint16_t record_id, const Bytes &payload,
               const std::string &description = "");
// An extended variable length record (60-byte header then payload).
Bytes make_evlr(const std::string &user_id, uint16_t record_id, const Bytes &payload,
                const std::string &description = "");
// WGS 84 / UTM zone 33N (EPSG 32633) as OGC WKT, as LAS 1.4 writers store it.
inline constexpr char kUtm33Wkt[] =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER["
    "\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
    "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"32633\"]]";
// The payload of a WKT record: the text and its zero byte.
Bytes wkt_payload(const std::string &wkt);
// A WKT record (user "LASF_Projection", record 2112) as a VLR and as an
// extended VLR.
Bytes wkt_vlr(const std::string &wkt);
Bytes wkt_evlr(const std::string &wkt);
// A GeoKeyDirectory record naming one projected coordinate reference system.
Bytes crs_vlr(uint16_t epsg);
// A GeoKeyDirectory record naming one geographic coordinate reference system.
Bytes geographic_crs_vlr(uint16_t epsg);
// One GeoKeyDirectory entry: key, TIFF tag location, count, value.
struct GeoKey {
    uint16_t id;
    uint16_t location;
    uint16_t count;
    uint16_t value;
};
// A GeoKeyDirectory record (version 1.1.0) holding these keys.
Bytes geokey_vlr(const std::vector<GeoKey> &keys);

// The record size of a point format without extra bytes (formats 0 to 10).
size_t record_length_of(uint8_t format);
Bytes point_bytes(const LasFile &f, const Point &p);
// The header's first 227 bytes (in LAS 1.4, with the legacy counts).
LAS12Header make_header(const LasFile &f);
// The whole public header of the file's version: 227, 235 or 375 bytes.
Bytes header_bytes(const LasFile &f);
// The size of the public header of LAS 1.minor.
size_t header_size_of(uint8_t minor);
Bytes las_bytes(const LasFile &f);
void write_las(const std::string &path, const LasFile &f);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

Bytes read_file(const std::string &path);
// A file's bytes as text; "" when it cannot be read.
std::string read_text(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
void write_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// A LAS file read back: its header, the bytes before the points, and the
// point records exactly as stored (in LAS 1.4, as many as its 64-bit count
// gives, and the bytes after them).
struct ParsedLas {
    LAS12Header header{};
    Bytes before_points;  // bytes 0 .. OffsetToData-1
    std::vector<Bytes> records;
    Bytes after_records;  // LAS 1.4: its extended VLRs, where it has them
    size_t file_size = 0;
};
ParsedLas parse_las(const Bytes &bytes);

// A little-endian value of a file's bytes at `at`.
template <typename T>
T value_at(const Bytes &bytes, size_t at) {
    T v{};
    if (at + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// Writes `value` little-endian into `bytes` at `at`, as a file holds it.
template <typename T>
void put_at(Bytes &bytes, size_t at, T value) {
    memcpy(bytes.data() + at, &value, sizeof value);
}

// A small deterministic generator of coordinates.
struct Lcg {
    uint64_t state;
    double next() {  // in [0, 1)
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// Real coordinates of a stored record under a header's scale and offset.
double real_x(const LAS12Header &h, const Bytes &record);
double real_y(const LAS12Header &h, const Bytes &record);
double real_z(const LAS12Header &h, const Bytes &record);

}  // namespace fixture

#endif
