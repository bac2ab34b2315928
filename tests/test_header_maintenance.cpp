// Header maintenance: update_header on fixture files (run in a child, as it
// may end the process), and the three header initialisers byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Vostrel_LiDAR.h"
#include "kavelin_run.h"
#include "las_fixture.h"

using namespace fixture;

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// Fields of the packed header are not aligned; the assertion macros bind
// references, so they are handed a copy.
template <typename T>
T copy_of(T value) {
    return value;
}

// Byte ranges of the header that update_header rewrites: the point counts
// (107-130) and the six extents (179-226).
bool is_statistics_byte(size_t at) {
    return (at >= 107 && at < 131) || (at >= 179 && at < 227);
}

// Fills the by-return counts and the extents with junk, so that every value
// the update writes is visible.
void scramble_statistics(Bytes &bytes) {
    for (size_t at = 111; at < 131; ++at) bytes[at] = 0x5A;
    for (size_t at = 179; at < 227; ++at) bytes[at] = 0x77;
}

// A point with stored integers and a raw bitfield byte.
Point &add_stored(LasFile &f, int32_t x, int32_t y, int32_t z, uint8_t bitfield = 0x09) {
    Point &p = f.add(0, 0, 0);
    p.X = x;
    p.Y = y;
    p.Z = z;
    p.bitfield = bitfield;
    return p;
}

struct Update {
    RunResult run;
    Bytes before;
    Bytes after;
    LAS12Header header{};  // header of the file after the call
};

Update update_bytes(const std::string &path, const Bytes &bytes) {
    write_file(path, bytes);
    Update u;
    u.before = bytes;
    u.run = run_in_child([&] { update_header(path.c_str()); });
    u.after = read_file(path);
    if (u.after.size() >= sizeof(LAS12Header)) memcpy(&u.header, u.after.data(), sizeof u.header);
    return u;
}

Update update_file(const std::string &path, const LasFile &f) {
    Bytes bytes = las_bytes(f);
    scramble_statistics(bytes);
    return update_bytes(path, bytes);
}

std::string updated_message(const std::string &path) {
    return "\rHeader of file " + path + " has been updated    ";
}

// A successful update: the message, status 0, the same length, and no byte
// outside the statistics changed.
void expect_updated(const Update &u, const std::string &path) {
    EXPECT_EQ(u.run.status, 0);
    EXPECT_EQ(u.run.out, updated_message(path));
    ASSERT_EQ(u.after.size(), u.before.size());
    for (size_t at = 0; at < u.after.size(); ++at) {
        if (is_statistics_byte(at)) continue;
        ASSERT_EQ(u.after[at], u.before[at]) << "byte " << at << " changed";
    }
}

void expect_by_return(const LAS12Header &h, std::vector<uint32_t> want) {
    // The packed field is not aligned: copy it out rather than point into it.
    std::vector<uint32_t> got(5);
    memcpy(got.data(), reinterpret_cast<const char *>(&h) + 111, 5 * sizeof(uint32_t));
    EXPECT_EQ(got, want);
}

// Extents in header order: MaxX, MinX, MaxY, MinY, MaxZ, MinZ.
void expect_extent(const LAS12Header &h, std::vector<double> want) {
    EXPECT_EQ((std::vector<double>{h.MaxX, h.MinX, h.MaxY, h.MinY, h.MaxZ, h.MinZ}), want);
}

// A file whose header lies about its point count; scale 1 and offset 0, so
// that stored integers are the real coordinates.
LasFile unit_file(uint8_t format = 0) {
    LasFile f;
    f.format = format;
    f.scale[0] = f.scale[1] = f.scale[2] = 1.0;
    f.claimed_points = 777;
    return f;
}

TEST(UpdateHeader, ReturnNumbersOutsideOneToFiveAreCountedButNotSlotted) {
    TempDir dir;
    LasFile f = unit_file();
    // Return numbers from the low three bits: 1, 2, 7, 0, 5, 6, 3, 4, 1.
    for (uint8_t bits : {0x09, 0x92, 0x0F, 0x00, 0x2D, 0xFE, 0x83, 0x0C, 0x11}) {
        add_stored(f, 1, 2, 3, bits);
    }
    const std::string path = dir / "returns.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 9u);
    expect_by_return(u.header, {2, 1, 1, 1, 1});
}

TEST(UpdateHeader, ThreeRecordsWithReturnsOneTwoSeven) {
    TempDir dir;
    LasFile f = unit_file();
    add_stored(f, 1, 1, 1, 1);
    add_stored(f, 2, 2, 2, 2);
    add_stored(f, 3, 3, 3, 7);
    const std::string path = dir / "three.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 3u);
    expect_by_return(u.header, {1, 1, 0, 0, 0});
    expect_extent(u.header, {3, 1, 3, 1, 3, 1});
}

TEST(UpdateHeader, ClaimedCountYieldsToTheRecordsHeld) {
    TempDir dir;
    LasFile f = unit_file();
    f.claimed_points = 1000;
    for (int k = 0; k < 10; ++k) add_stored(f, k, -k, 2 * k);
    const std::string path = dir / "claims.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 10u);
    expect_by_return(u.header, {10, 0, 0, 0, 0});
    expect_extent(u.header, {9, 0, 0, -9, 18, 0});
}

TEST(UpdateHeader, StrayBytesAfterTheLastRecordAreIgnored) {
    TempDir dir;
    LasFile f = unit_file();
    for (int k = 1; k <= 4; ++k) add_stored(f, k, k, k);
    // Ten bytes that would read as a record with X = -1 if counted.
    f.trailing = Bytes(10, 0xFF);
    const std::string path = dir / "stray.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);  // the stray bytes are compared too
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 4u);
    expect_extent(u.header, {4, 1, 4, 1, 4, 1});
}

TEST(UpdateHeader, NoRecordsGivesZeroCountsAndZeroExtents) {
    TempDir dir;
    for (size_t stray : {size_t{0}, size_t{19}}) {
        LasFile f = unit_file();
        f.trailing = Bytes(stray, 0x01);
        const std::string path = dir / ("empty" + std::to_string(stray) + ".las");
        const Update u = update_file(path, f);
        expect_updated(u, path);
        EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 0u);
        expect_by_return(u.header, {0, 0, 0, 0, 0});
        expect_extent(u.header, {0, 0, 0, 0, 0, 0});
    }
}

TEST(UpdateHeader, OffsetToDataBeyondTheEndMeansNoRecords) {
    TempDir dir;
    LasFile f = unit_file();
    add_stored(f, 5, 5, 5);
    f.offset_to_data = 100000;
    Bytes bytes = las_bytes(f);
    bytes.resize(227 + 40);  // the record never reaches byte 100000
    scramble_statistics(bytes);
    const std::string path = dir / "far.las";
    const Update u = update_bytes(path, bytes);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 0u);
    expect_extent(u.header, {0, 0, 0, 0, 0, 0});
}

TEST(UpdateHeader, TrueZExtremesBeyondTenMillion) {
    TempDir dir;
    struct Case {
        std::vector<int32_t> z;
        double max_z, min_z;  // scale 0.25, offset 1000
    };
    const Case cases[] = {
        // All above 10,000,000: the minimum is the smallest stored value.
        {{10000001, 25000000, 10000500}, 0.25 * 25000000 + 1000, 0.25 * 10000001 + 1000},
        // All below -10,000,000: the maximum is the largest stored value.
        {{-10000004, -30000000}, 0.25 * -10000004 + 1000, 0.25 * -30000000 + 1000},
    };
    int n = 0;
    for (const Case &c : cases) {
        LasFile f = unit_file();
        f.scale[2] = 0.25;
        f.offset[2] = 1000;
        for (int32_t z : c.z) add_stored(f, 0, 0, z);
        char name[32];
        snprintf(name, sizeof name, "z%d.las", n++);
        const std::string path = dir / name;
        const Update u = update_file(path, f);
        expect_updated(u, path);
        EXPECT_EQ(copy_of(u.header.MaxZ), c.max_z);
        EXPECT_EQ(copy_of(u.header.MinZ), c.min_z);
    }
}

TEST(UpdateHeader, ExtremesAtTheEndsOfTheThirtyTwoBitRange) {
    TempDir dir;
    LasFile f = unit_file();
    add_stored(f, kMax32, kMax32, kMin32);
    add_stored(f, 0, kMax32, kMin32);
    add_stored(f, kMin32, kMax32, kMin32);
    const std::string path = dir / "ends.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    expect_extent(u.header, {2147483647.0, -2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0,
                             -2147483648.0});
}

TEST(UpdateHeader, ScaleAndOffsetOfTheFilesOwnHeader) {
    TempDir dir;
    LasFile f = unit_file();
    f.scale[0] = 0.5;
    f.offset[0] = 10;
    f.scale[1] = 0.125;
    f.offset[1] = -4;
    f.scale[2] = 2;
    f.offset[2] = 0.5;
    add_stored(f, 7, 16, -3);
    add_stored(f, -3, 8, 4);
    add_stored(f, 2, -8, 1);
    const std::string path = dir / "scaled.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    // MaxX = 0.5 x 7 + 10; MinX = 0.5 x -3 + 10; Y: 0.125 x 16 - 4, 0.125 x -8 - 4;
    // Z: 2 x 4 + 0.5, 2 x -3 + 0.5.
    expect_extent(u.header, {13.5, 8.5, -2.0, -5.0, 8.5, -5.5});
}

TEST(UpdateHeader, EveryVersionAndPointFormat) {
    TempDir dir;
    struct Case {
        uint8_t minor, format;
    };
    const Case cases[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    for (const Case &c : cases) {
        LasFile f = unit_file(c.format);
        f.version_minor = c.minor;
        // The fixture fills GPS time and colours with non-zero values, so
        // reading at the wrong record size would give other coordinates.
        add_stored(f, 100, -200, 300, 0x09);
        add_stored(f, -50, 400, 10, 0x12);
        add_stored(f, 75, 0, -20, 0x1B);
        add_stored(f, 60, 10, 5, 0x24);
        f.trailing = Bytes(5, 0xEE);
        const std::string path =
            dir / ("v1" + std::to_string(c.minor) + "f" + std::to_string(c.format) + ".las");
        const Update u = update_file(path, f);
        SCOPED_TRACE(path);
        expect_updated(u, path);
        EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 4u);
        expect_by_return(u.header, {1, 1, 1, 1, 0});
        expect_extent(u.header, {100, -50, 400, -200, 300, -20});
    }
}

TEST(UpdateHeader, RecordsStartAtOffsetToDataPastExtraBytesAndVariableLengthRecords) {
    TempDir dir;
    LasFile f = unit_file(1);
    f.header_extra = Bytes(6, 0xC3);
    f.vlrs = make_vlr("fixture", 7, Bytes(33, 0x44), "payload");
    f.vlr_count = 1;
    f.offset_to_data = static_cast<uint32_t>(227 + 6 + f.vlrs.size() + 3);
    add_stored(f, 1, 2, 3);
    add_stored(f, -1, -2, -3, 0x0A);
    const std::string path = dir / "vlr.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 2u);
    expect_by_return(u.header, {1, 1, 0, 0, 0});
    expect_extent(u.header, {1, -1, 2, -2, 3, -3});
}

TEST(UpdateHeader, ManyRecordsWithAPartialOneAtTheEnd) {
    TempDir dir;
    LasFile f = unit_file(3);
    const int n = 25013;
    for (int k = 0; k < n; ++k) {
        add_stored(f, k % 1000, (k * 7) % 5003, -(k % 977), static_cast<uint8_t>(k % 8));
    }
    // Extremes at the first, at scattered places and at the last record.
    f.points[0].Y = -9;
    f.points[4095].X = 123456;
    f.points[4096].X = -123456;
    f.points[12000].Z = 5000000;
    f.points[n - 1].Y = 9999999;
    f.points[n - 1].Z = -7777777;
    f.trailing = Bytes(33, 0x80);  // one byte short of a record
    // Returns k % 8: each of 0 to 7 occurs 3,126 or 3,127 times; the first
    // five residues of 25,013 = 8 x 3,126 + 5 get one more.
    const std::string path = dir / "many.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), static_cast<uint32_t>(n));
    expect_by_return(u.header, {3127, 3127, 3127, 3127, 3126});
    expect_extent(u.header, {123456, -123456, 9999999, -9, 5000000, -7777777});
}

TEST(UpdateHeader, NameLongerThanAnyFixedBuffer) {
    TempDir dir;
    std::string folder = dir.path();
    for (int k = 0; k < 4; ++k) {
        folder += "/" + std::string(150, static_cast<char>('p' + k));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    LasFile f = unit_file();
    add_stored(f, 8, 9, 10);
    const std::string path = folder + "/survey.las";
    const Update u = update_file(path, f);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), 1u);
    expect_extent(u.header, {8, 8, 9, 9, 10, 10});
}

// ---- Refusals: status 255 (exit(-1)) and the file left as it was ----------

void expect_refused(const Update &u, const std::string &message) {
    EXPECT_EQ(u.run.status, 255);
    EXPECT_EQ(u.run.out, message);
    EXPECT_EQ(u.after, u.before);
}

TEST(UpdateHeader, RefusesPointFormatWithoutRecordLayout) {
    TempDir dir;
    // LAS 1.0 and 1.1 do not define point formats 2 and 3 (type code 0).
    for (uint8_t minor : {0, 1}) {
        for (uint8_t format : {2, 3}) {
            LasFile f = unit_file(format);
            f.version_minor = minor;
            add_stored(f, 1, 1, 1);
            const std::string path =
                dir / ("code0_" + std::to_string(minor) + std::to_string(format) + ".las");
            const Update u = update_file(path, f);
            expect_refused(u, "\nCannot update header of file " + path +
                                  ": point formats 2 and 3 need LAS version 1.2\n");
        }
    }
}

TEST(UpdateHeader, RefusesFileShorterThanAHeader) {
    TempDir dir;
    LasFile f = unit_file();
    const Bytes whole = las_bytes(f);
    // Sound up to byte 107, so that the LAS checks pass.
    for (size_t length : {size_t{107}, size_t{150}, size_t{226}}) {
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(length));
        const std::string path = dir / ("short" + std::to_string(length) + ".las");
        const Update u = update_bytes(path, bytes);
        expect_refused(u, "\nCannot update header of file " + path +
                              ": it ends before the end of its 227-byte header\n");
    }
}

TEST(UpdateHeader, RefusalsOfTheLasChecksShowOnlyTheirMessages) {
    TempDir dir;
    const std::string missing = dir / "missing.las";
    const auto r = run_in_child([&] { update_header(missing.c_str()); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Unable to open file " + missing + " in file_access()\n\nFile " + missing +
                         " does NOT exist\n");
    EXPECT_FALSE(file_exists(missing));

    LasFile f = unit_file();
    add_stored(f, 1, 1, 1);
    Bytes bytes = las_bytes(f);
    bytes[0] = 'X';
    const std::string bad = dir / "bad.las";
    expect_refused(update_bytes(bad, bytes), "\n" + bad + " is not a valid .las file\n\n");

    const std::string wrong = dir / "points.txt";
    expect_refused(update_bytes(wrong, las_bytes(f)),
                   "\nFile extension of " + wrong + " is not .las\n");
}

// ---- Initialisers ------------------------------------------------------------

constexpr uint8_t kMarker = 0xA5;

template <typename T>
void put_at(Bytes &image, size_t offset, T value) {
    memcpy(image.data() + offset, &value, sizeof value);
}

// The 227 bytes an initialiser leaves in a buffer filled with kMarker:
// every byte it writes, at its offset; the bytes it must not write keep the
// marker (17-23 of GUIDData4, 27-57 of SystemIdentifier, 82-89 of
// GeneratingSoftware).
Bytes expected_image(uint8_t version_minor) {
    Bytes image(227, kMarker);
    memcpy(image.data(), "LASF", 4);
    put_at<uint32_t>(image, 4, 0);   // source ID and encoding, or the 1.0 reserved word
    put_at<uint32_t>(image, 8, 0);   // GUIDData1
    put_at<uint16_t>(image, 12, 0);  // GUIDData2
    put_at<uint16_t>(image, 14, 0);  // GUIDData3
    image[16] = 0;                   // first byte of GUIDData4
    image[24] = 1;
    image[25] = version_minor;
    image[26] = 0;                                             // empty SystemIdentifier
    memcpy(image.data() + 58, "Vostrel LiDAR Utilities", 24);  // with its zero byte
    put_at<uint32_t>(image, 90, 0);                            // day and year
    put_at<uint16_t>(image, 94, 227);
    put_at<uint32_t>(image, 96, 227);
    put_at<uint32_t>(image, 100, 0);
    image[104] = 0;
    put_at<uint16_t>(image, 105, 0);
    for (size_t at = 107; at < 131; at += 4) put_at<uint32_t>(image, at, 0);
    for (size_t at = 131; at < 155; at += 8) put_at<double>(image, at, 1.0);
    for (size_t at = 155; at < 227; at += 8) put_at<double>(image, at, 0.0);
    return image;
}

template <typename Header>
Bytes initialised(void (*initialise)(Header *)) {
    Header h;
    memset(&h, kMarker, sizeof h);
    initialise(&h);
    Bytes out(sizeof h);
    memcpy(out.data(), &h, sizeof h);
    return out;
}

void expect_image(const Bytes &got, const Bytes &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t at = 0; at < want.size(); ++at) {
        EXPECT_EQ(static_cast<int>(got[at]), static_cast<int>(want[at])) << "byte " << at;
    }
}

TEST(InitializeHeader, Version12FieldByField) {
    expect_image(initialised(initialize_header12), expected_image(2));
    LAS12Header h;
    memset(&h, kMarker, sizeof h);
    initialize_header12(&h);
    EXPECT_EQ(copy_of(h.VersionMinor), 2);
    EXPECT_EQ(copy_of(h.FileSourceID), 0);
    EXPECT_EQ(copy_of(h.GlobalEncoding), 0);
    EXPECT_EQ(copy_of(h.HeaderSize), 227);
    EXPECT_EQ(copy_of(h.OffsetToData), 227u);
    EXPECT_EQ(copy_of(h.PointDataFormatID), 0);
    EXPECT_EQ(copy_of(h.PointDataRecordLength), 0);
    EXPECT_STREQ(h.GeneratingSoftware, "Vostrel LiDAR Utilities");
    EXPECT_EQ(copy_of(h.ZScaleFactor), 1.0);
    EXPECT_EQ(copy_of(h.MinZ), 0.0);
}

TEST(InitializeHeader, Version11FieldByField) {
    expect_image(initialised(initialize_header11), expected_image(1));
    LAS11Header h;
    memset(&h, kMarker, sizeof h);
    initialize_header11(&h);
    EXPECT_EQ(copy_of(h.VersionMinor), 1);
    EXPECT_EQ(copy_of(h.HeaderSize), 227);
    EXPECT_EQ(copy_of(h.Reserved), 0);
    EXPECT_EQ(copy_of(h.FileCreationYear), 0);
}

TEST(InitializeHeader, Version10FieldByField) {
    expect_image(initialised(initialize_header10), expected_image(0));
    LAS10Header h;
    memset(&h, kMarker, sizeof h);
    initialize_header10(&h);
    EXPECT_EQ(copy_of(h.VersionMinor), 0);
    EXPECT_EQ(copy_of(h.Reserved), 0u);  // the 32-bit word at bytes 4 to 7
    EXPECT_EQ(copy_of(h.FlightDateJulian), 0);
    EXPECT_EQ(copy_of(h.Year), 0);
}

}  // namespace
