#include "las_fixture.h"

#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fixture {

namespace {

// The early return matters for an empty vector: its data() may be null, and memcpy must not be
// given a null pointer even for zero bytes.
void append(Bytes &out, const void *data, size_t size) {
    if (size == 0) return;
    const size_t at = out.size();
    out.resize(at + size);
    memcpy(out.data() + at, data, size);
}

void append(Bytes &out, const Bytes &more) {
    append(out, more.data(), more.size());
}

// The type T decides how many bytes are written, which is why callers spell it out or cast. The
// bytes go out in the machine's own order, which matches LAS's little-endian fields on a
// little-endian machine.
template <typename T>
void put(Bytes &out, T value) {
    append(out, &value, sizeof(T));
}

// Longer text is cut and shorter text filled with zeros, so the field has exactly `width` bytes;
// text that fills it has no terminating zero.
void put_text(Bytes &out, const std::string &text, size_t width) {
    for (size_t k = 0; k < width; ++k) out.push_back(k < text.size() ? text[k] : 0);
}

// Copies instead of casting the pointer, because a field may lie at an unaligned offset. The
// offset is not checked: sizeof(T) bytes must exist there.
template <typename T>
T get(const Bytes &in, size_t offset) {
    T value;
    memcpy(&value, in.data() + offset, sizeof(T));
    return value;
}

}  // namespace

// Stores coordinates as whole steps of the scale from the offset, rounded to the nearest: with
// scale 0.01 and offset 100, x = 123.45 becomes 2345. Scale, offset and format must therefore be
// set before points are added. The returned reference is to the stored point, so a test can change
// its other fields afterwards.
Point &LasFile::add(double x, double y, double z, uint8_t return_number,
                    uint8_t number_of_returns) {
    Point p;
    p.X = static_cast<int32_t>(std::llround((x - offset[0]) / scale[0]));
    p.Y = static_cast<int32_t>(std::llround((y - offset[1]) / scale[1]));
    p.Z = static_cast<int32_t>(std::llround((z - offset[2]) / scale[2]));
    // Formats from 6 on give each number four bits, older ones three. Return 2 of 3 is 2 | 3 << 4
    // = 50 in the first case and 2 | 3 << 3 = 26 in the second. Higher bits are masked off so that
    // one number cannot spill into the other.
    p.bitfield = format >= 6
                     ? static_cast<uint8_t>((return_number & 15) | ((number_of_returns & 15) << 4))
                     : static_cast<uint8_t>((return_number & 7) | ((number_of_returns & 7) << 3));
    // The point's index, taken before it is added, feeds the fields below, so neighbouring records
    // differ and a swapped or lost one shows. The third point (n = 2) gets intensity 102, time
    // 1000.5 and red 6.
    const auto n = static_cast<uint16_t>(points.size());
    p.Intensity = static_cast<uint16_t>(100 + n);
    p.GPSTime = 1000.0 + n * 0.25;
    p.Red = static_cast<uint16_t>(n * 3);
    p.Green = static_cast<uint16_t>(n * 5);
    p.Blue = static_cast<uint16_t>(n * 7);
    p.PointSourceID = 7;
    p.ScanAngle = static_cast<int16_t>(n * 3 - 40);
    p.Flags = static_cast<uint8_t>(n % 2 == 0 ? 0x40 : 0x10);
    p.NIR = static_cast<uint16_t>(n * 11);
    points.push_back(p);
    return points.back();
}

// The header takes 2 + 16 + 2 + 2 + 32 = 54 bytes before the payload. The length field has 16
// bits, so a payload must stay below 65536 bytes.
Bytes make_vlr(const std::string &user_id, uint16_t record_id, const Bytes &payload,
               const std::string &description) {
    Bytes out;
    put<uint16_t>(out, 0xAABB);
    put_text(out, user_id, 16);
    put<uint16_t>(out, record_id);
    put<uint16_t>(out, static_cast<uint16_t>(payload.size()));
    put_text(out, description, 32);
    append(out, payload);
    return out;
}

// Differs from a VLR in its 64-bit length, which makes the header 60 bytes and lifts the payload
// limit.
Bytes make_evlr(const std::string &user_id, uint16_t record_id, const Bytes &payload,
                const std::string &description) {
    Bytes out;
    put<uint16_t>(out, 0);
    put_text(out, user_id, 16);
    put<uint16_t>(out, record_id);
    put<uint64_t>(out, payload.size());
    put_text(out, description, 32);
    append(out, payload);
    return out;
}

// The closing zero is part of the payload, so the record length counts it.
Bytes wkt_payload(const std::string &wkt) {
    Bytes payload(wkt.begin(), wkt.end());
    payload.push_back(0);
    return payload;
}

Bytes wkt_vlr(const std::string &wkt) {
    return make_vlr("LASF_Projection", 2112, wkt_payload(wkt), "OGC WKT");
}

Bytes wkt_evlr(const std::string &wkt) {
    return make_evlr("LASF_Projection", 2112, wkt_payload(wkt), "OGC WKT");
}

// The directory opens with four numbers, the last being the count of keys, and each key adds four
// more. Two keys give 8 + 2 * 8 = 24 bytes.
Bytes geokey_vlr(const std::vector<GeoKey> &keys) {
    Bytes payload;
    for (uint16_t v : {uint16_t{1}, uint16_t{1}, uint16_t{0}, static_cast<uint16_t>(keys.size())})
        put<uint16_t>(payload, v);
    for (const GeoKey &k : keys) {
        for (uint16_t v : {k.id, k.location, k.count, k.value}) put<uint16_t>(payload, v);
    }
    return make_vlr("LASF_Projection", 34735, payload, "GeoKeyDirectoryTag");
}

// Location 0 in an entry means that its last number is the value itself and not a position in
// another record.
Bytes crs_vlr(uint16_t epsg) {
    // Model type projected (1024 = 1), projected CRS (3072).
    return geokey_vlr({{1024, 0, 1, 1}, {3072, 0, 1, epsg}});
}

Bytes geographic_crs_vlr(uint16_t epsg) {
    // Model type geographic (1024 = 2), geographic CRS (2048).
    return geokey_vlr({{1024, 0, 1, 2}, {2048, 0, 1, epsg}});
}

// An unknown format falls back to 20 bytes, so a file with an invalid format number can still be
// built.
size_t record_length_of(uint8_t format) {
    static const size_t lengths[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format < 11 ? lengths[format] : 20;
}

size_t header_size_of(uint8_t minor) {
    return minor <= 2 ? 227 : minor == 3 ? 235 : 375;
}

// The record length a file's header gives.
static size_t record_length_in(const LasFile &f) {
    // An explicit record_length wins outright; extra_bytes is then not added to it.
    return f.record_length ? *f.record_length : record_length_of(f.format) + f.extra_bytes;
}

// Fields are written one by one, since their order and widths change at format 6: the common part
// ends at 20 bytes before that and at 30 from there on, and optional fields follow it.
Bytes point_bytes(const LasFile &f, const Point &p) {
    Bytes out;
    put(out, p.X);
    put(out, p.Y);
    put(out, p.Z);
    put(out, p.Intensity);
    put(out, p.bitfield);
    if (f.format >= 6) {
        put(out, p.Flags);
        put(out, p.Classification);
        put(out, p.UserData);
        put(out, p.ScanAngle);
        put(out, p.PointSourceID);
        put(out, p.GPSTime);
        if (f.format >= 7) {
            put(out, p.Red);
            put(out, p.Green);
            put(out, p.Blue);
        }
        if (f.format == 8) put(out, p.NIR);
    } else {
        put(out, p.Classification);
        put(out, p.ScanAngleRank);
        put(out, p.UserData);
        put(out, p.PointSourceID);
        if (f.format == 1 || f.format == 3) put(out, p.GPSTime);
        if (f.format == 2 || f.format == 3) {
            put(out, p.Red);
            put(out, p.Green);
            put(out, p.Blue);
        }
    }
    // Extra bytes: a pattern of the record's own values.
    for (uint16_t k = 0; k < f.extra_bytes && out.size() < record_length_in(f); ++k)
        out.push_back(static_cast<uint8_t>(p.X * 7 + p.Intensity + k * 31));
    // Brings the record to the length the header is given: a longer one is filled with zeros, a
    // shorter one loses its last fields. Without this the records would drift out of step with the
    // header's record length.
    out.resize(record_length_in(f), 0);
    return out;
}

// Starts from zeros, so a field not set below reads as 0 and short names are zero-filled.
// Overrides go in as given, without a check against the content.
LAS12Header make_header(const LasFile &f) {
    LAS12Header h;
    memset(&h, 0, sizeof h);
    memcpy(h.LASF, "LASF", 4);
    h.FileSourceID = f.file_source_id;
    h.VersionMajor = f.version_major;
    h.VersionMinor = f.version_minor;
    memcpy(h.SystemIdentifier, f.system_identifier.data(),
           std::min(f.system_identifier.size(), sizeof h.SystemIdentifier));
    memcpy(h.GeneratingSoftware, f.generating_software.data(),
           std::min(f.generating_software.size(), sizeof h.GeneratingSoftware));
    h.FileCreationDay = f.creation_day;
    h.FileCreationYear = f.creation_year;
    if (f.global_encoding != 0) h.GlobalEncoding = f.global_encoding;
    const size_t head = header_size_of(f.version_minor);
    h.HeaderSize =
        f.header_size ? *f.header_size : static_cast<uint16_t>(head + f.header_extra.size());
    h.OffsetToData = f.offset_to_data
                         ? *f.offset_to_data
                         : static_cast<uint32_t>(head + f.header_extra.size() + f.vlrs.size());
    // The count comes from the description and is not worked out from the VLR bytes, so whoever
    // fills `vlrs` must keep it in step.
    h.NumberOfVariableLengthRecords = f.vlr_count;
    h.PointDataFormatID = f.format;
    h.PointDataRecordLength = static_cast<uint16_t>(record_length_in(f));
    h.NumberOfPointReturns =
        f.claimed_points ? *f.claimed_points : static_cast<uint32_t>(f.points.size());
    for (const Point &p : f.points) {
        const unsigned r = f.return_number(p);
        // The older header has room for returns 1 to 5; a point with return 0 or above 5 counts in
        // the total only.
        if (r >= 1 && r <= 5) h.NumberOfPointsByReturn[r - 1]++;
    }
    // Version 1.4 sets the total again, so claimed_points has no effect there; claimed_points64
    // and legacy_points take its place. The explicit legacy values come last, as they must win
    // over the rule: a format 6 file gets zeros unless they are given.
    if (f.version_minor == 4) {
        // The legacy counts by their rule, unless the file says otherwise.
        const uint64_t points = f.claimed_points64 ? *f.claimed_points64 : f.points.size();
        if (f.format >= 6 || points > UINT32_MAX) {
            h.NumberOfPointReturns = 0;
            for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = 0;
        } else {
            h.NumberOfPointReturns = static_cast<uint32_t>(points);
        }
        if (f.legacy_points) h.NumberOfPointReturns = *f.legacy_points;
        if (f.legacy_by_return)
            for (size_t k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = f.legacy_by_return->at(k);
    }
    h.XScaleFactor = f.scale[0];
    h.YScaleFactor = f.scale[1];
    h.ZScaleFactor = f.scale[2];
    h.XOffset = f.offset[0];
    h.YOffset = f.offset[1];
    h.ZOffset = f.offset[2];
    if (f.extent) {
        // The order is min and max of x, then of y, then of z. Four values are required (at()
        // throws on fewer), and a missing z range becomes 0.
        const std::vector<double> &e = *f.extent;
        h.MinX = e.at(0);
        h.MaxX = e.at(1);
        h.MinY = e.at(2);
        h.MaxY = e.at(3);
        h.MinZ = e.size() > 4 ? e[4] : 0.0;
        h.MaxZ = e.size() > 5 ? e[5] : 0.0;
    } else if (!f.points.empty()) {
        // Starting from infinities lets the first point set both ends. With no points and no given
        // extent this branch is skipped and the extent stays 0, so infinities never reach the
        // header.
        h.MinX = h.MinY = h.MinZ = INFINITY;
        h.MaxX = h.MaxY = h.MaxZ = -INFINITY;
        for (const Point &p : f.points) {
            // Computed from the stored integers and not from the coordinates passed to add, so the
            // extent agrees with what a reader gets from the records.
            const double x = p.X * f.scale[0] + f.offset[0];
            const double y = p.Y * f.scale[1] + f.offset[1];
            const double z = p.Z * f.scale[2] + f.offset[2];
            h.MinX = std::fmin(h.MinX, x);
            h.MaxX = std::fmax(h.MaxX, x);
            h.MinY = std::fmin(h.MinY, y);
            h.MaxY = std::fmax(h.MaxY, y);
            h.MinZ = std::fmin(h.MinZ, z);
            h.MaxZ = std::fmax(h.MaxZ, z);
        }
    }
    return h;
}

// Where the extended VLRs of a file begin.
static uint64_t evlrs_begin(const LasFile &f, const LAS12Header &h) {
    // Counts from the header's OffsetToData, overrides included: 375 + 10 records of 30 bytes with
    // no trailing bytes gives 675. It must follow the order in which las_bytes writes the parts.
    return h.OffsetToData + f.points.size() * record_length_in(f) + f.trailing.size();
}

Bytes header_bytes(const LasFile &f) {
    const LAS12Header h = make_header(f);
    Bytes out;
    append(out, &h, sizeof h);
    if (f.version_minor >= 3) put<uint64_t>(out, 0);  // no waveform data
    if (f.version_minor == 4) {
        // An explicit start wins even when there are no extended VLRs; otherwise none means 0.
        put<uint64_t>(out, f.evlr_start        ? *f.evlr_start
                           : f.evlr_count == 0 ? 0
                                               : evlrs_begin(f, h));
        put<uint32_t>(out, f.evlr_count);
        put<uint64_t>(out, f.claimed_points64 ? *f.claimed_points64 : f.points.size());
        uint64_t by_return[15] = {};
        for (const Point &p : f.points) {
            const unsigned r = f.return_number(p);
            // This table has 15 places, so returns 6 to 15, left out of the older counts, appear
            // here.
            if (r >= 1 && r <= 15) by_return[r - 1]++;
        }
        for (uint64_t n : by_return) put<uint64_t>(out, n);
    }
    return out;
}

// The trailing bytes go between the records and the extended VLRs, as evlrs_begin assumes. Padding
// only ever lengthens the output: with an OffsetToData below the natural one, the header and VLRs
// stay whole and the points still follow them.
Bytes las_bytes(const LasFile &f) {
    const LAS12Header h = make_header(f);
    Bytes out = header_bytes(f);
    append(out, f.header_extra);
    append(out, f.vlrs);
    // An OffsetToData beyond the natural one leaves zero bytes before the points.
    if (out.size() < h.OffsetToData) out.resize(h.OffsetToData, 0);
    for (const Point &p : f.points) {
        append(out, point_bytes(f, p));
    }
    append(out, f.trailing);
    append(out, f.evlrs);
    return out;
}

void write_las(const std::string &path, const LasFile &f) {
    write_file(path, las_bytes(f));
}

std::string format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The first vsnprintf only measures, and it uses up `args`; the second needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size includes the terminating zero, which lands on the string's own terminator, so the
    // last character is not cut off.
    vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // In blocks: byte by byte costs seconds a test under the sanitizers.
    Bytes bytes;
    char block[65536];
    // The last, short block makes read fail but still leaves a count, so testing gcount keeps its
    // bytes; the next round reads nothing and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    return bytes;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string &path, const std::string &text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

// Follows links: a link whose target is gone counts as absent, and a folder counts as existing.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Throws on bytes that cannot be split: shorter than a header, an offset past the end, or a record
// length of 0, with which the loop below would not advance.
ParsedLas parse_las(const Bytes &bytes) {
    ParsedLas out;
    out.file_size = bytes.size();
    if (bytes.size() < sizeof(LAS12Header)) throw std::runtime_error("file shorter than a header");
    memcpy(&out.header, bytes.data(), sizeof(LAS12Header));
    const size_t start = out.header.OffsetToData;
    if (start > bytes.size()) throw std::runtime_error("OffsetToData beyond the end of the file");
    out.before_points.assign(bytes.begin(), bytes.begin() + static_cast<long>(start));
    const size_t length = out.header.PointDataRecordLength;
    if (length == 0) throw std::runtime_error("record length 0");
    const bool counted = out.header.VersionMinor == 4;  // its records, then its extended VLRs
    // The 64-bit point count lies behind the 227-byte older header, the waveform start (8), the
    // extended VLR start (8) and their number (4): 227 + 20 = 247. It is used only for version
    // 1.4.
    const uint64_t count = value_at<uint64_t>(bytes, 247);
    size_t at = start;
    // Only whole records are taken. In version 1.4 the count also stops the loop, as extended VLRs
    // would otherwise be cut up as points; older versions run to the end of the file.
    for (; at + length <= bytes.size() && (!counted || out.records.size() < count); at += length) {
        out.records.emplace_back(bytes.begin() + static_cast<long>(at),
                                 bytes.begin() + static_cast<long>(at + length));
    }
    // Holds whatever follows the last record taken, trailing bytes as well as extended VLRs. With
    // 10 records of 30 bytes from 375, it begins at 675.
    if (counted) out.after_records.assign(bytes.begin() + static_cast<long>(at), bytes.end());
    return out;
}

// Undoes the rounding step of add: 2345 * 0.01 + 100 = 123.45. X, Y and Z are the record's first
// three 4-byte integers in every format, hence the offsets 0, 4 and 8.
double real_x(const LAS12Header &h, const Bytes &record) {
    return get<int32_t>(record, 0) * h.XScaleFactor + h.XOffset;
}
double real_y(const LAS12Header &h, const Bytes &record) {
    return get<int32_t>(record, 4) * h.YScaleFactor + h.YOffset;
}
double real_z(const LAS12Header &h, const Bytes &record) {
    return get<int32_t>(record, 8) * h.ZScaleFactor + h.ZOffset;
}

}  // namespace fixture
