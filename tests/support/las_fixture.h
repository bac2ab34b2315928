// Test support: small LAS files written byte by byte for fixtures, and a
// reader for the tile files a run leaves.
#ifndef KAVELIN_TESTS_LAS_FIXTURE_H
#define KAVELIN_TESTS_LAS_FIXTURE_H

#include <cstdint>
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
    uint8_t bitfield = 0x09;  // return 1 of 1
    uint8_t Classification = 2;
    uint8_t ScanAngleRank = 0;
    uint8_t UserData = 0;
    uint16_t PointSourceID = 0;
    double GPSTime = 0.0;
    uint16_t Red = 0;
    uint16_t Green = 0;
    uint16_t Blue = 0;
};

// A LAS file to write. By default the header is consistent with the points;
// the optional fields make it lie.
struct LasFile {
    uint8_t version_major = 1;
    uint8_t version_minor = 2;
    uint8_t format = 0;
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

    std::optional<uint16_t> record_length;   // PointDataRecordLength
    std::optional<uint32_t> claimed_points;  // NumberOfPointReturns
    std::optional<uint32_t> offset_to_data;  // OffsetToData
    std::optional<uint16_t> header_size;     // HeaderSize
    // Extent written to the header: MinX, MaxX, MinY, MaxY, MinZ, MaxZ.
    std::optional<std::vector<double>> extent;

    // Adds a point at real coordinates (rounded to the scale grid).
    Point &add(double x, double y, double z, uint8_t return_number = 1,
               uint8_t number_of_returns = 1);
};

// A variable length record (54-byte header then payload).
Bytes make_vlr(const std::string &user_id, uint16_t record_id, const Bytes &payload,
               const std::string &description = "");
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

size_t record_length_of(uint8_t format);
Bytes point_bytes(const LasFile &f, const Point &p);
LAS12Header make_header(const LasFile &f);
Bytes las_bytes(const LasFile &f);
void write_las(const std::string &path, const LasFile &f);

// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
void write_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// A LAS file read back: its header, the bytes before the points, and the
// point records exactly as stored.
struct ParsedLas {
    LAS12Header header{};
    Bytes before_points;  // bytes 0 .. OffsetToData-1
    std::vector<Bytes> records;
    size_t file_size = 0;
};
ParsedLas parse_las(const Bytes &bytes);

// Real coordinates of a stored record under a header's scale and offset.
double real_x(const LAS12Header &h, const Bytes &record);
double real_y(const LAS12Header &h, const Bytes &record);
double real_z(const LAS12Header &h, const Bytes &record);

}  // namespace fixture

#endif
