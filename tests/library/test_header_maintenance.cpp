// Header maintenance: update_header on fixture files (run in a child, as it
// may end the process), and the three header initialisers byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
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

// ---- Updates: one table of files, each with the header it must end with ----

// What an update must leave: the point count, the counts by return number
// 1 to 5, and the extents in header order (MaxX, MinX, MaxY, MinY, MaxZ,
// MinZ), all worked out from the fixture's records.
struct UpdateCase {
    std::string name;              // also the file's name, with ".las"
    std::function<Bytes()> bytes;  // the file before the update (statistics scrambled on top)
    uint32_t count;
    std::vector<uint32_t> by_return;
    std::vector<double> extent;
    bool deep_folder = false;  // in folders nested beyond any fixed name buffer
};

std::vector<UpdateCase> update_cases() {
    std::vector<UpdateCase> cases;
    cases.push_back({"return_numbers_outside_one_to_five_are_counted_but_not_slotted",
                     [] {
                         LasFile f = unit_file();
                         // Return numbers from the low three bits: 1, 2, 7, 0, 5, 6, 3, 4, 1.
                         for (uint8_t bits : {0x09, 0x92, 0x0F, 0x00, 0x2D, 0xFE, 0x83, 0x0C, 0x11})
                             add_stored(f, 1, 2, 3, bits);
                         return las_bytes(f);
                     },
                     9,
                     {2, 1, 1, 1, 1},
                     {1, 1, 2, 2, 3, 3}});
    cases.push_back({"three_records_with_returns_one_two_seven",
                     [] {
                         LasFile f = unit_file();
                         add_stored(f, 1, 1, 1, 1);
                         add_stored(f, 2, 2, 2, 2);
                         add_stored(f, 3, 3, 3, 7);
                         return las_bytes(f);
                     },
                     3,
                     {1, 1, 0, 0, 0},
                     {3, 1, 3, 1, 3, 1}});
    cases.push_back({"claimed_count_yields_to_the_records_held",
                     [] {
                         LasFile f = unit_file();
                         f.claimed_points = 1000;
                         for (int k = 0; k < 10; ++k) add_stored(f, k, -k, 2 * k);
                         return las_bytes(f);
                     },
                     10,
                     {10, 0, 0, 0, 0},
                     {9, 0, 0, -9, 18, 0}});
    // Ten stray bytes that would read as a record with X = -1 if counted;
    // the check of unchanged bytes covers them too.
    cases.push_back({"stray_bytes_after_the_last_record_are_ignored",
                     [] {
                         LasFile f = unit_file();
                         for (int k = 1; k <= 4; ++k) add_stored(f, k, k, k);
                         f.trailing = Bytes(10, 0xFF);
                         return las_bytes(f);
                     },
                     4,
                     {4, 0, 0, 0, 0},
                     {4, 1, 4, 1, 4, 1}});
    for (size_t stray : {size_t{0}, size_t{19}}) {
        cases.push_back({"no_records_and_" + std::to_string(stray) + "_stray_bytes_give_zeros",
                         [stray] {
                             LasFile f = unit_file();
                             f.trailing = Bytes(stray, 0x01);
                             return las_bytes(f);
                         },
                         0,
                         {0, 0, 0, 0, 0},
                         {0, 0, 0, 0, 0, 0}});
    }
    cases.push_back({"offset_to_data_beyond_the_end_means_no_records",
                     [] {
                         LasFile f = unit_file();
                         add_stored(f, 5, 5, 5);
                         f.offset_to_data = 100000;
                         Bytes bytes = las_bytes(f);
                         bytes.resize(227 + 40);  // the record never reaches byte 100000
                         return bytes;
                     },
                     0,
                     {0, 0, 0, 0, 0},
                     {0, 0, 0, 0, 0, 0}});
    // Z scale 0.25 and offset 1000. All above 10,000,000: the minimum is the
    // smallest stored value; all below -10,000,000: the maximum is the largest.
    struct Heights {
        const char *name;
        std::vector<int32_t> z;
        double max_z, min_z;
    };
    const Heights heights[] = {
        {"true_z_minimum_above_ten_million",
         {10000001, 25000000, 10000500},
         0.25 * 25000000 + 1000,
         0.25 * 10000001 + 1000},
        {"true_z_maximum_below_minus_ten_million",
         {-10000004, -30000000},
         0.25 * -10000004 + 1000,
         0.25 * -30000000 + 1000},
    };
    for (const Heights &h : heights) {
        cases.push_back({h.name,
                         [z = h.z] {
                             LasFile f = unit_file();
                             f.scale[2] = 0.25;
                             f.offset[2] = 1000;
                             for (int32_t v : z) add_stored(f, 0, 0, v);
                             return las_bytes(f);
                         },
                         static_cast<uint32_t>(h.z.size()),
                         {static_cast<uint32_t>(h.z.size()), 0, 0, 0, 0},
                         {0, 0, 0, 0, h.max_z, h.min_z}});
    }
    cases.push_back(
        {"extremes_at_the_ends_of_the_thirty_two_bit_range",
         [] {
             LasFile f = unit_file();
             add_stored(f, kMax32, kMax32, kMin32);
             add_stored(f, 0, kMax32, kMin32);
             add_stored(f, kMin32, kMax32, kMin32);
             return las_bytes(f);
         },
         3,
         {3, 0, 0, 0, 0},
         {2147483647.0, -2147483648.0, 2147483647.0, 2147483647.0, -2147483648.0, -2147483648.0}});
    // MaxX = 0.5 x 7 + 10; MinX = 0.5 x -3 + 10; Y: 0.125 x 16 - 4, 0.125 x -8 - 4;
    // Z: 2 x 4 + 0.5, 2 x -3 + 0.5.
    cases.push_back({"scale_and_offset_of_the_files_own_header",
                     [] {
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
                         return las_bytes(f);
                     },
                     3,
                     {3, 0, 0, 0, 0},
                     {13.5, 8.5, -2.0, -5.0, 8.5, -5.5}});
    // Every version and point format. The fixture fills GPS time and colours
    // with non-zero values, so reading at the wrong record size would give
    // other coordinates.
    const std::pair<uint8_t, uint8_t> kinds[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1},
                                                 {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    for (const auto &[minor, format] : kinds) {
        cases.push_back({"version_1" + std::to_string(minor) + "_format_" + std::to_string(format),
                         [minor, format] {
                             LasFile f = unit_file(format);
                             f.version_minor = minor;
                             add_stored(f, 100, -200, 300, 0x09);
                             add_stored(f, -50, 400, 10, 0x12);
                             add_stored(f, 75, 0, -20, 0x1B);
                             add_stored(f, 60, 10, 5, 0x24);
                             f.trailing = Bytes(5, 0xEE);
                             return las_bytes(f);
                         },
                         4,
                         {1, 1, 1, 1, 0},
                         {100, -50, 400, -200, 300, -20}});
    }
    cases.push_back({"records_start_at_offset_to_data_past_extra_bytes_and_vlrs",
                     [] {
                         LasFile f = unit_file(1);
                         f.header_extra = Bytes(6, 0xC3);
                         f.vlrs = make_vlr("fixture", 7, Bytes(33, 0x44), "payload");
                         f.vlr_count = 1;
                         f.offset_to_data = static_cast<uint32_t>(227 + 6 + f.vlrs.size() + 3);
                         add_stored(f, 1, 2, 3);
                         add_stored(f, -1, -2, -3, 0x0A);
                         return las_bytes(f);
                     },
                     2,
                     {1, 1, 0, 0, 0},
                     {1, -1, 2, -2, 3, -3}});
    // Returns k % 8: each of 0 to 7 occurs 3,126 or 3,127 times; the first
    // five residues of 25,013 = 8 x 3,126 + 5 get one more. Extremes at the
    // first, at scattered places and at the last record; the file ends one
    // byte short of another record.
    cases.push_back({"many_records_with_a_partial_one_at_the_end",
                     [] {
                         LasFile f = unit_file(3);
                         const int n = 25013;
                         for (int k = 0; k < n; ++k) {
                             add_stored(f, k % 1000, (k * 7) % 5003, -(k % 977),
                                        static_cast<uint8_t>(k % 8));
                         }
                         f.points[0].Y = -9;
                         f.points[4095].X = 123456;
                         f.points[4096].X = -123456;
                         f.points[12000].Z = 5000000;
                         f.points[n - 1].Y = 9999999;
                         f.points[n - 1].Z = -7777777;
                         f.trailing = Bytes(33, 0x80);
                         return las_bytes(f);
                     },
                     25013,
                     {3127, 3127, 3127, 3127, 3126},
                     {123456, -123456, 9999999, -9, 5000000, -7777777}});
    cases.push_back({"name_longer_than_any_fixed_buffer",
                     [] {
                         LasFile f = unit_file();
                         add_stored(f, 8, 9, 10);
                         return las_bytes(f);
                     },
                     1,
                     {1, 0, 0, 0, 0},
                     {8, 8, 9, 9, 10, 10},
                     true});
    return cases;
}

// Cases are shown by name, not as bytes.
void PrintTo(const UpdateCase &c, std::ostream *os) {
    *os << c.name;
}

class UpdateHeaderCase : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateHeaderCase, RewritesCountsAndExtentsOnly) {
    const UpdateCase &c = GetParam();
    TempDir dir;
    std::string folder = dir.path();
    if (c.deep_folder) {
        for (int k = 0; k < 4; ++k) {
            folder += "/" + std::string(150, static_cast<char>('p' + k));
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
    }
    const std::string path = folder + "/" + c.name + ".las";
    Bytes bytes = c.bytes();
    scramble_statistics(bytes);
    const Update u = update_bytes(path, bytes);
    expect_updated(u, path);
    EXPECT_EQ(copy_of(u.header.NumberOfPointReturns), c.count);
    expect_by_return(u.header, c.by_return);
    expect_extent(u.header, c.extent);
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateHeaderCase, ::testing::ValuesIn(update_cases()),
                         [](const ::testing::TestParamInfo<UpdateCase> &info) {
                             return info.param.name;
                         });

// ---- Refusals: status 255 (exit(-1)), the message, the file left as it was --

struct RefusalCase {
    std::string file;              // the file's name in the test folder
    std::function<Bytes()> bytes;  // the file before the call
    std::function<std::string(const std::string &path)> message;
};

std::string cannot_update(const std::string &path, const std::string &why) {
    return "\nCannot update header of file " + path + ": " + why + "\n";
}

std::vector<RefusalCase> refusal_cases() {
    std::vector<RefusalCase> cases;
    // LAS 1.0 and 1.1 do not define point formats 2 and 3 (type code 0).
    for (uint8_t minor : {0, 1}) {
        for (uint8_t format : {2, 3}) {
            cases.push_back({"code0_" + std::to_string(minor) + std::to_string(format) + ".las",
                             [minor, format] {
                                 LasFile f = unit_file(format);
                                 f.version_minor = minor;
                                 add_stored(f, 1, 1, 1);
                                 Bytes bytes = las_bytes(f);
                                 scramble_statistics(bytes);
                                 return bytes;
                             },
                             [](const std::string &path) {
                                 return cannot_update(path,
                                                      "point formats 2 and 3 need LAS version 1.2");
                             }});
        }
    }
    // Sound up to byte 107, so that the LAS checks pass.
    for (size_t length : {size_t{107}, size_t{150}, size_t{226}}) {
        cases.push_back({"short" + std::to_string(length) + ".las",
                         [length] {
                             const Bytes whole = las_bytes(unit_file());
                             return Bytes(whole.begin(), whole.begin() + static_cast<long>(length));
                         },
                         [](const std::string &path) {
                             return cannot_update(path,
                                                  "it ends before the end of its 227-byte header");
                         }});
    }
    // Refusals of the LAS checks show only their own messages.
    const auto one_record = [] {
        LasFile f = unit_file();
        add_stored(f, 1, 1, 1);
        return las_bytes(f);
    };
    cases.push_back(
        {"bad.las",
         [one_record] {
             Bytes bytes = one_record();
             bytes[0] = 'X';
             return bytes;
         },
         [](const std::string &path) { return "\n" + path + " is not a valid .las file\n\n"; }});
    cases.push_back({"points.txt", one_record, [](const std::string &path) {
                         return "\nFile extension of " + path + " is not .las\n";
                     }});
    return cases;
}

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.file;
}

class UpdateHeaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UpdateHeaderRefusal, EndsTheProcessAndLeavesTheFile) {
    const RefusalCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / c.file;
    const Update u = update_bytes(path, c.bytes());
    EXPECT_EQ(u.run.status, 255);
    EXPECT_EQ(u.run.out, c.message(path));
    EXPECT_EQ(u.after, u.before);
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateHeaderRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             std::string name = info.param.file;
                             for (char &ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

TEST(UpdateHeader, MissingFileIsRefusedByTheLasChecks) {
    TempDir dir;
    const std::string missing = dir / "missing.las";
    const auto r = run_in_child([&] { update_header(missing.c_str()); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Unable to open file " + missing + " in file_access()\n\nFile " + missing +
                         " does NOT exist\n");
    EXPECT_FALSE(file_exists(missing));
}

// ---- Initialisers -----------------------------------------------------------

constexpr uint8_t kMarker = 0xA5;

// One field an initialiser writes: its name in the LAS header, its offset,
// and its bytes (little-endian).
struct Field {
    const char *name;
    size_t offset;
    Bytes value;
};

template <typename T>
Bytes le(T value) {
    Bytes bytes(sizeof value);
    memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Every field the initialisers write, with the value the rule gives it. The
// three header versions differ only in the minor version; bytes 4 to 7 are
// the source ID and global encoding (1.2), the source ID and a reserved word
// (1.1), or one reserved word (1.0), and bytes 90 to 93 the creation day and
// year (the flight date and year in 1.0): zero in all three.
std::vector<Field> initialised_fields(uint8_t version_minor) {
    const std::string software = "Vostrel LiDAR Utilities";
    Bytes software_bytes(software.begin(), software.end());
    software_bytes.push_back(0);  // with its zero byte
    return {
        {"LASF signature", 0, {'L', 'A', 'S', 'F'}},
        {"FileSourceID", 4, le<uint16_t>(0)},
        {"GlobalEncoding / Reserved", 6, le<uint16_t>(0)},
        {"GUIDData1", 8, le<uint32_t>(0)},
        {"GUIDData2", 12, le<uint16_t>(0)},
        {"GUIDData3", 14, le<uint16_t>(0)},
        {"first byte of GUIDData4", 16, {0}},
        {"VersionMajor", 24, {1}},
        {"VersionMinor", 25, {version_minor}},
        {"SystemIdentifier (empty)", 26, {0}},
        {"GeneratingSoftware", 58, software_bytes},
        {"FileCreationDay / FlightDateJulian", 90, le<uint16_t>(0)},
        {"FileCreationYear / Year", 92, le<uint16_t>(0)},
        {"HeaderSize", 94, le<uint16_t>(227)},
        {"OffsetToData", 96, le<uint32_t>(227)},
        {"NumberOfVariableLengthRecords", 100, le<uint32_t>(0)},
        {"PointDataFormatID", 104, {0}},
        {"PointDataRecordLength", 105, le<uint16_t>(0)},
        {"NumberOfPointReturns", 107, le<uint32_t>(0)},
        {"NumberOfPointsByReturn", 111, Bytes(20, 0)},
        {"XScaleFactor", 131, le<double>(1.0)},
        {"YScaleFactor", 139, le<double>(1.0)},
        {"ZScaleFactor", 147, le<double>(1.0)},
        {"XOffset", 155, le<double>(0.0)},
        {"YOffset", 163, le<double>(0.0)},
        {"ZOffset", 171, le<double>(0.0)},
        {"MaxX", 179, le<double>(0.0)},
        {"MinX", 187, le<double>(0.0)},
        {"MaxY", 195, le<double>(0.0)},
        {"MinY", 203, le<double>(0.0)},
        {"MaxZ", 211, le<double>(0.0)},
        {"MinZ", 219, le<double>(0.0)},
    };
}

// The 227 bytes an initialiser leaves in a buffer filled with kMarker, and
// the field of each byte: the bytes it must not write keep the marker (17-23
// of GUIDData4, 27-57 of SystemIdentifier, 82-89 of GeneratingSoftware).
struct Image {
    Bytes bytes = Bytes(227, kMarker);
    std::vector<std::string> field = std::vector<std::string>(227, "not written");
};

Image expected_image(uint8_t version_minor) {
    Image image;
    for (const Field &f : initialised_fields(version_minor)) {
        for (size_t k = 0; k < f.value.size(); ++k) {
            image.bytes[f.offset + k] = f.value[k];
            image.field[f.offset + k] = f.name;
        }
    }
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

TEST(InitializeHeader, WritesEveryFieldOfTheRuleAndNothingElse) {
    struct Case {
        const char *name;
        Bytes image;
        uint8_t version_minor;
    };
    const Case cases[] = {
        {"initialize_header12", initialised(initialize_header12), 2},
        {"initialize_header11", initialised(initialize_header11), 1},
        {"initialize_header10", initialised(initialize_header10), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Image want = expected_image(c.version_minor);
        ASSERT_EQ(c.image.size(), want.bytes.size());
        for (size_t at = 0; at < want.bytes.size(); ++at) {
            EXPECT_EQ(static_cast<int>(c.image[at]), static_cast<int>(want.bytes[at]))
                << "byte " << at << " (" << want.field[at] << ")";
        }
    }
}

}  // namespace
