// The sample survey generator: files that the library's checks accept,
// headers that agree with their records, blocks where the layout puts them,
// the same bytes for the same seed, records in strips or shuffled, and
// refusals of bad arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "kavelin_run.h"

using namespace fixture;

namespace {

std::string make_survey_path() {
#ifdef MAKE_SURVEY_EXE
    return MAKE_SURVEY_EXE;
#else
    const std::string tiler = kavelin_path();
    return tiler.substr(0, tiler.find_last_of('/') + 1) + "make_survey";
#endif
}

// Runs the generator; its standard output and error come back together.
ChildRun make_survey(const std::vector<std::string> &args) {
    return run_child(make_survey_path(), args, {.err = ErrorStream::Output});
}

std::vector<std::string> read_list(const std::string &path) {
    const Bytes bytes = read_file(path);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

struct Combo {
    const char *version;
    int format;
    int16_t type_code;  // what check_las must say
};

class GeneratedSurvey : public ::testing::TestWithParam<Combo> {};

TEST_P(GeneratedSurvey, PassesTheChecksAndHeadersAgreeWithRecords) {
    const Combo c = GetParam();
    const bool las10 = std::string(c.version) == "1.0";
    TempDir tmp;
    const ChildRun run =
        make_survey({"--out",      tmp.path(),  "--files",   "5",        "--points-per-file",
                     "3000",       "--version", c.version,   "--format", std::to_string(c.format),
                     "--block",    "200",       "--overlap", "15",       "--seed",
                     "9",          "--origin",  "300000.5",  "5000000",  "--list",
                     "survey.txt", "--epsg",    "25832"});
    ASSERT_EQ(run.status, 0) << run.out;

    const std::vector<std::string> names = read_list(tmp / "survey.txt");
    ASSERT_EQ(names.size(), 5u);
    const uint16_t length = static_cast<uint16_t>(record_length_of(static_cast<uint8_t>(c.format)));
    const uint32_t offset = 227 + 54 + 48 + (las10 ? 2 : 0);
    LAS12Header first{};
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const std::string path = tmp / names[k];
        EXPECT_EQ(check_las(path.c_str()), c.type_code);
        const ParsedLas las = parse_las(read_file(path));
        const LAS12Header &h = las.header;
        if (k == 0) first = h;

        EXPECT_EQ(memcmp(h.LASF, "LASF", 4), 0);
        EXPECT_EQ(+h.VersionMajor, 1);
        EXPECT_EQ(+h.VersionMinor, c.version[2] - '0');
        EXPECT_EQ(+h.PointDataFormatID, c.format);
        EXPECT_EQ(+h.PointDataRecordLength, length);
        EXPECT_EQ(+h.HeaderSize, 227);
        EXPECT_EQ(+h.NumberOfVariableLengthRecords, 1u);
        EXPECT_EQ(+h.OffsetToData, offset);
        EXPECT_EQ(las.file_size, offset + 3000u * length);

        // The coordinate reference system record.
        const Bytes &pre = las.before_points;
        EXPECT_EQ(value_at<uint16_t>(pre, 227), las10 ? 0xAABB : 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(pre.data() + 229), "LASF_Projection");
        EXPECT_EQ(value_at<uint16_t>(pre, 245), 34735);
        EXPECT_EQ(value_at<uint16_t>(pre, 247), 48);
        const size_t keys = 227 + 54;
        EXPECT_EQ(value_at<uint16_t>(pre, keys + 6), 5);  // number of keys
        bool crs = false;
        for (size_t at = keys + 8; at < keys + 48; at += 8) {
            if (value_at<uint16_t>(pre, at) == 3072) crs = value_at<uint16_t>(pre, at + 6) == 25832;
        }
        EXPECT_TRUE(crs) << "no ProjectedCSTypeGeoKey 25832";
        if (las10) {
            EXPECT_EQ(pre[offset - 2], 0xDD);
            EXPECT_EQ(pre[offset - 1], 0xCC);
        }

        // Counts and extents from the records.
        ASSERT_EQ(las.records.size(), 3000u);
        EXPECT_EQ(+h.NumberOfPointReturns, 3000u);
        uint32_t by_return[5] = {0, 0, 0, 0, 0};
        double min[3] = {1e300, 1e300, 1e300}, max[3] = {-1e300, -1e300, -1e300};
        bool all_timed = true, any_colour = false;
        for (const Bytes &rec : las.records) {
            const unsigned ret = rec[14] & 7, of = (rec[14] >> 3) & 7;
            ASSERT_GE(ret, 1u);
            ASSERT_LE(ret, of);
            ASSERT_LE(of, 5u);
            ++by_return[ret - 1];
            const double v[3] = {real_x(h, rec), real_y(h, rec), real_z(h, rec)};
            for (int a = 0; a < 3; ++a) {
                min[a] = std::min(min[a], v[a]);
                max[a] = std::max(max[a], v[a]);
            }
            if (c.format == 1 || c.format == 3)
                all_timed = all_timed && value_at<double>(rec, 20) > 0;
            const size_t rgb = c.format == 2 ? 20 : 28;
            if (c.format >= 2) any_colour = any_colour || value_at<uint16_t>(rec, rgb) != 0;
        }
        for (int r = 0; r < 5; ++r) EXPECT_EQ(+h.NumberOfPointsByReturn[r], by_return[r]);
        EXPECT_GT(by_return[1], 0u) << "no second returns";
        EXPECT_EQ(+h.MinX, min[0]);
        EXPECT_EQ(+h.MaxX, max[0]);
        EXPECT_EQ(+h.MinY, min[1]);
        EXPECT_EQ(+h.MaxY, max[1]);
        EXPECT_EQ(+h.MinZ, min[2]);
        EXPECT_EQ(+h.MaxZ, max[2]);
        EXPECT_TRUE(all_timed);
        EXPECT_EQ(any_colour, c.format >= 2);
        EXPECT_GT(+h.MinZ, 0.0);
        EXPECT_LT(+h.MaxZ, 1000.0);

        // The same scale and offset in every file.
        EXPECT_EQ(+h.XScaleFactor, 0.01);
        EXPECT_EQ(+h.YScaleFactor, 0.01);
        EXPECT_EQ(+h.ZScaleFactor, 0.01);
        EXPECT_EQ(+h.XOffset, +first.XOffset);
        EXPECT_EQ(+h.YOffset, +first.YOffset);
        EXPECT_EQ(+h.ZOffset, +first.ZOffset);

        // Five blocks: three columns, two rows, row by row from the south-west,
        // each block of 200 m enlarged by 15 m on every side.
        const double west = 300000.5 + static_cast<double>(k % 3) * 200.0 - 15.0;
        const double south = 5000000.0 + static_cast<double>(k / 3) * 200.0 - 15.0;
        EXPECT_GE(+h.MinX, west - 0.005);
        EXPECT_LE(+h.MaxX, west + 230.0 + 0.005);
        EXPECT_GE(+h.MinY, south - 0.005);
        EXPECT_LE(+h.MaxY, south + 230.0 + 0.005);
        EXPECT_LT(+h.MinX, west + 2.0);
        EXPECT_GT(+h.MaxX, west + 228.0);
        EXPECT_LT(+h.MinY, south + 2.0);
        EXPECT_GT(+h.MaxY, south + 228.0);
    }
}

INSTANTIATE_TEST_SUITE_P(VersionsAndFormats, GeneratedSurvey,
                         ::testing::Values(Combo{"1.0", 0, 1}, Combo{"1.0", 1, 2},
                                           Combo{"1.1", 0, 3}, Combo{"1.1", 1, 4},
                                           Combo{"1.2", 0, 5}, Combo{"1.2", 1, 6},
                                           Combo{"1.2", 2, 7}, Combo{"1.2", 3, 8}),
                         [](const ::testing::TestParamInfo<Combo> &info) {
                             std::string v = info.param.version;
                             v.erase(std::remove(v.begin(), v.end(), '.'), v.end());
                             return "LAS" + v + "Format" + std::to_string(info.param.format);
                         });

// LAS 1.4: a header of 375 bytes with the 64-bit counts and the legacy ones
// by their rule, the system as a WKT record (global encoding bit 4), the
// formats' own return bits; the tiler takes it with -x and keeps every record.
class GeneratedLas14Survey : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedLas14Survey, HeadersFollowTheRulesAndTheTilerTakesIt) {
    const int format = GetParam();
    const bool wide = format >= 6;
    TempDir tmp;
    const ChildRun run =
        make_survey({"--out", tmp.path(), "--files", "4", "--points-per-file", "4000", "--version",
                     "1.4", "--format", std::to_string(format), "--block", "300", "--overlap", "10",
                     "--list", "survey.txt", "--epsg", "25832"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> names = read_list(tmp / "survey.txt");
    ASSERT_EQ(names.size(), 4u);
    static const uint16_t lengths[9] = {20, 28, 26, 34, 0, 0, 30, 36, 38};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const Bytes b = read_file(tmp / name);
        const ParsedLas las = parse_las(b);
        const LAS12Header &h = las.header;
        EXPECT_EQ(+h.VersionMinor, 4);
        EXPECT_EQ(+h.HeaderSize, 375);
        EXPECT_EQ(+h.PointDataFormatID, format);
        EXPECT_EQ(+h.PointDataRecordLength, lengths[format]);
        EXPECT_EQ(h.GlobalEncoding & 16, 16) << "the system is given as WKT";
        // The WKT record, right after the header.
        EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 377), "LASF_Projection");
        EXPECT_EQ(value_at<uint16_t>(b, 393), 2112);
        const uint16_t wkt_length = value_at<uint16_t>(b, 395);
        const std::string wkt(reinterpret_cast<const char *>(b.data() + 429));
        EXPECT_EQ(wkt.size() + 1, wkt_length);
        EXPECT_EQ(wkt.rfind("PROJCS[", 0), 0u) << wkt;
        EXPECT_NE(wkt.find("UTM zone 32N"), std::string::npos) << wkt;
        EXPECT_EQ(+h.OffsetToData, 375u + 54u + wkt_length);
        EXPECT_EQ(las.file_size, h.OffsetToData + 4000u * lengths[format]);
        // The counts: 64-bit, and the legacy ones 0 for formats 6 to 8.
        EXPECT_EQ(value_at<uint64_t>(b, 247), 4000u);
        EXPECT_EQ(+h.NumberOfPointReturns, wide ? 0u : 4000u);
        EXPECT_EQ(value_at<uint32_t>(b, 243), 0u) << "no extended VLRs";
        ASSERT_EQ(las.records.size(), 4000u);
        uint64_t by_return[15] = {};
        for (const Bytes &rec : las.records) {
            const unsigned ret = wide ? rec[14] & 15 : rec[14] & 7;
            const unsigned of = wide ? rec[14] >> 4 : (rec[14] >> 3) & 7;
            ASSERT_GE(ret, 1u);
            ASSERT_LE(ret, of);
            ++by_return[ret - 1];
        }
        for (int k = 0; k < 15; ++k) {
            EXPECT_EQ(value_at<uint64_t>(b, 255 + 8 * k), by_return[k]) << "return " << k + 1;
            if (k < 5) {
                EXPECT_EQ(+h.NumberOfPointsByReturn[k], wide ? 0u : by_return[k]);
            }
        }
        EXPECT_GT(by_return[1], 0u) << "no second returns";
    }

    const RunResult refused = run_kavelin({"survey.txt", "tile_", "150"}, tmp.path());
    EXPECT_EQ(refused.status, 255);
    const RunResult r = run_kavelin({"survey.txt", "tile_", "150", "-x"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    size_t records = 0;
    for (const auto &[name, bytes] : r.files) {
        if (name.rfind("tile_", 0) != 0 || name.compare(name.size() - 4, 4, ".las") != 0) continue;
        const ParsedLas las = parse_las(bytes);
        EXPECT_EQ(value_at<uint64_t>(bytes, 247), las.records.size()) << name;
        records += las.records.size();
    }
    EXPECT_EQ(records, 16000u);
}

INSTANTIATE_TEST_SUITE_P(Formats, GeneratedLas14Survey, ::testing::Values(0, 1, 2, 3, 6, 7, 8),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "LAS14Format" + std::to_string(info.param);
                         });

// A corridor: block k lies k spacings east and k spacings north of the
// first.
TEST(MakeSurvey, DiagonalLaysEachBlockNorthEastOfTheLast) {
    TempDir tmp;
    const ChildRun run = make_survey({"--out", tmp.path(), "--files", "4", "--points-per-file",
                                      "500", "--block", "100", "--overlap", "0", "--spacing", "150",
                                      "--origin", "1000", "2000", "--diagonal"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<std::string> names = read_list(tmp / "list.txt");
    ASSERT_EQ(names.size(), 4u);
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const LAS12Header h = parse_las(read_file(tmp / names[k])).header;
        const double west = 1000.0 + 150.0 * k;
        const double south = 2000.0 + 150.0 * k;
        EXPECT_GE(+h.MinX, west);
        EXPECT_LE(+h.MaxX, west + 100.0);
        EXPECT_GE(+h.MinY, south);
        EXPECT_LE(+h.MaxY, south + 100.0);
        EXPECT_LT(+h.MinX, west + 10.0);
        EXPECT_GT(+h.MaxY, south + 90.0);
    }
}

std::vector<std::string> survey_args(const std::string &dir, const std::string &seed,
                                     const std::string &jobs) {
    return {"--out",  dir,  "--files", "4",  "--points-per-file", "5000",
            "--seed", seed, "--jobs",  jobs, "--format",          "3"};
}

TEST(MakeSurvey, SameSeedGivesTheSameBytesWhateverTheThreads) {
    TempDir a, b, c;
    ASSERT_EQ(make_survey(survey_args(a.path(), "42", "1")).status, 0);
    ASSERT_EQ(make_survey(survey_args(b.path(), "42", "4")).status, 0);
    ASSERT_EQ(make_survey(survey_args(c.path(), "43", "4")).status, 0);
    const auto files_a = list_files(a.path()), files_b = list_files(b.path()),
               files_c = list_files(c.path());
    ASSERT_EQ(files_a.size(), 5u);  // four surveys and the list
    EXPECT_EQ(files_a, files_b);
    for (const auto &[name, bytes] : files_a) {
        if (name == "list.txt") {
            EXPECT_EQ(bytes, files_c.at(name));
            continue;
        }
        EXPECT_NE(bytes, files_c.at(name)) << name << " does not depend on the seed";
        EXPECT_EQ(bytes.size(), files_c.at(name).size());
    }
}

// The records of a file as a list of record byte strings.
std::vector<Bytes> records_of(const Bytes &file) {
    const uint32_t offset = value_at<uint32_t>(file, 96);
    const uint16_t length = value_at<uint16_t>(file, 105);
    std::vector<Bytes> records;
    for (size_t at = offset; at + length <= file.size(); at += length)
        records.emplace_back(file.begin() + at, file.begin() + at + length);
    return records;
}

TEST(MakeSurvey, ShuffledOrderHoldsTheStripsRecordsInAnOrderOfTheSeed) {
    TempDir strips, shuffled, again, other;
    auto args = [](const std::string &dir, const char *order, const char *seed) {
        return std::vector<std::string>{
            "--out", dir,      "--files", "2",       "--points-per-file",
            "20000", "--seed", seed,      "--order", order};
    };
    ASSERT_EQ(make_survey(args(strips.path(), "strips", "5")).status, 0);
    ASSERT_EQ(make_survey(args(shuffled.path(), "shuffled", "5")).status, 0);
    ASSERT_EQ(make_survey(args(again.path(), "shuffled", "5")).status, 0);
    ASSERT_EQ(make_survey(args(other.path(), "shuffled", "6")).status, 0);
    const auto flown = list_files(strips.path()), mixed = list_files(shuffled.path());
    EXPECT_EQ(mixed, list_files(again.path()));
    ASSERT_EQ(flown.size(), 3u);
    for (const auto &[name, bytes] : flown) {
        if (name == "list.txt") continue;
        SCOPED_TRACE(name);
        const Bytes &m = mixed.at(name);
        ASSERT_EQ(m.size(), bytes.size());
        const uint32_t offset = value_at<uint32_t>(bytes, 96);
        // The same header (counts and extents), the same records...
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + offset, m.begin()));
        std::vector<Bytes> a = records_of(bytes), b = records_of(m);
        EXPECT_NE(a, b);
        // ...consecutive ones mostly far apart (strips: a few metres)...
        size_t far = 0;
        for (size_t k = 1; k < b.size(); ++k) {
            const int32_t dy = value_at<int32_t>(b[k], 4) - value_at<int32_t>(b[k - 1], 4);
            if (dy > 5000 || dy < -5000) ++far;  // 50 m
        }
        EXPECT_GT(far, b.size() / 2);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        // ...and another seed, another order.
        EXPECT_NE(records_of(list_files(other.path()).at(name)), records_of(m));
    }
}

TEST(MakeSurvey, TheTilerTakesTheSurveyAndKeepsEveryRecord) {
    TempDir tmp;
    ASSERT_EQ(make_survey({"--out", tmp.path(), "--files", "4", "--points-per-file", "4000",
                           "--block", "300", "--overlap", "10", "--list", "survey.txt"})
                  .status,
              0);
    const RunResult r = run_kavelin({"survey.txt", "tile_", "150"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    size_t tiles = 0, records = 0;
    for (const auto &[name, bytes] : r.files) {
        if (name.rfind("tile_", 0) != 0 || name.size() < 4 ||
            name.compare(name.size() - 4, 4, ".las") != 0)
            continue;
        ++tiles;
        const ParsedLas las = parse_las(bytes);
        EXPECT_EQ(+las.header.NumberOfPointReturns, las.records.size()) << name;
        records += las.records.size();
    }
    EXPECT_GT(tiles, 4u);
    EXPECT_EQ(records, 16000u);
}

TEST(MakeSurvey, RefusesBadArgumentsWithTheUsage) {
    TempDir tmp;
    const std::string out = tmp / "never";
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--files", "3"},
        {"--out"},
        {"--out", out, "--version", "1.1", "--format", "2"},
        {"--out", out, "--version", "1.0", "--format", "3"},
        {"--out", out, "--format", "4"},
        {"--out", out, "--version", "1.4", "--format", "5"},
        {"--out", out, "--version", "1.4", "--format", "9"},
        {"--out", out, "--version", "1.3"},
        {"--out", out, "--files", "0"},
        {"--out", out, "--files", "65536"},
        {"--out", out, "--points-per-file", "0"},
        {"--out", out, "--points-per-file", "12x"},
        {"--out", out, "--points-per-file", "4294967296"},
        {"--out", out, "--block", "-5"},
        {"--out", out, "--overlap", "-1"},
        {"--out", out, "--origin", "1"},
        {"--out", out, "--list", "sub/list.txt"},
        {"--out", out, "--seed", "-1"},
        {"--out", out, "--bogus"},
        {"--out", out, "--block", "100000000"},
        {"--out", out, "--order", "random"},
        {"--out", out, "--order"},
    };
    for (const auto &args : bad) {
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ChildRun r = make_survey(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.out.find("Usage: make_survey"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(file_exists(out));
    const ChildRun r = make_survey({"--out", out, "--version", "1.1", "--format", "3"});
    EXPECT_NE(r.out.find("point format 3 needs LAS version 1.2"), std::string::npos) << r.out;
    const ChildRun r6 = make_survey({"--out", out, "--version", "1.2", "--format", "6"});
    EXPECT_NE(r6.status, 0);
    EXPECT_NE(r6.out.find("point format 6 needs LAS version 1.4"), std::string::npos) << r6.out;
    EXPECT_FALSE(file_exists(out));
}

TEST(MakeSurvey, HelpIsNoError) {
    const ChildRun r = make_survey({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--points-per-file"), std::string::npos);
}

}  // namespace
