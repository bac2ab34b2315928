// LAS 1.3 and 1.4 inputs, taken with -x: every accepted version and point
// format tiled end to end (exact standard output, every tile byte for byte,
// the header fields), a 64-bit point count beyond 32 bits, the refusals, and
// the same files refused without -x as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "tiling_support.h"

using namespace fixture;

namespace {

// ---- Two inputs of one layout -------------------------------------------------

struct Layout {
    const char *label;
    uint8_t minor;
    uint8_t format;
    uint16_t extra_bytes;
    bool wkt_in_evlr;  // LAS 1.4: the WKT record after the points instead of before
};

void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.label;
}

const std::string kWkt = "PROJCS[\"fixture\",GEOGCS[\"WGS 84\"]]";

// Input a (the first, five points) or b (the last, three points) of the
// worked example's geometry: tiles of 100 with a buffer of 10 over a grid of
// 3 x 3 from (0, 0). Each input has records of its own before and (LAS 1.4)
// after its points, and a header of its own, so that each tile shows which
// input created it and which input's header it ends under. Return numbers go
// beyond 5, up to 15 in formats 6 to 8.
LasFile layout_input(const Layout &c, bool second) {
    LasFile f;
    f.version_minor = c.minor;
    f.format = c.format;
    f.extra_bytes = c.extra_bytes;
    f.system_identifier = second ? "SECOND INPUT" : "FIRST INPUT";
    f.generating_software = second ? "writer b" : "writer a";
    f.creation_day = second ? 200 : 100;
    f.file_source_id = second ? 2 : 1;
    if (c.minor == 4 && c.format >= 6) f.global_encoding = 1u << 4;  // the system as WKT
    Bytes vlrs;
    if (c.extra_bytes > 0) {
        // The extra bytes' description: one field of unsigned bytes.
        Bytes field(192, 0);
        field[2] = 1;                        // data type: unsigned char
        field[3] = 0;                        // options
        memcpy(field.data() + 4, "pad", 3);  // name
        vlrs = make_vlr("LASF_Spec", 4, field, "Extra Bytes");
        f.vlr_count = 1;
    }
    if (!c.wkt_in_evlr) {
        const Bytes wkt = wkt_vlr(kWkt + (second ? " b" : " a"));
        vlrs.insert(vlrs.end(), wkt.begin(), wkt.end());
        f.vlr_count += 1;
    }
    const Bytes own = make_vlr(second ? "writer b" : "writer a", second ? 8 : 7,
                               Bytes(second ? 11 : 6, second ? 0x5B : 0xA5));
    vlrs.insert(vlrs.end(), own.begin(), own.end());
    f.vlrs = vlrs;
    f.vlr_count += 1;
    if (c.minor == 4) {
        if (c.wkt_in_evlr) {
            f.evlrs = wkt_evlr(kWkt + (second ? " b" : " a"));
            f.evlr_count = 1;
        }
        const Bytes more = make_evlr(second ? "writer b" : "writer a", 99,
                                     Bytes(second ? 17 : 300, second ? 0xC3 : 0x3C));
        f.evlrs.insert(f.evlrs.end(), more.begin(), more.end());
        f.evlr_count += 1;
    }
    const bool wide = c.format >= 6;
    const uint8_t of = wide ? 15 : 7;
    if (!second) {
        f.add(10, 10, 5, 1, of);
        f.add(195, 105, 6, 2, of);
        f.add(150, 150, 7, 7, of);
        f.add(190, 150, 8, wide ? 12 : 4, of);
        f.add(290, 290, 9, wide ? 15 : 6, of);
    } else {
        f.add(250, 50, 3, 6, of);
        f.add(150, 150, 4, 1, of);
        f.add(50, 150, 2, 3, of);
    }
    return f;
}

// The bytes a tile must hold, by the rule: the bytes before the points of
// the input that created it, under the last input's header carrying the
// tile's own counts and extent (LAS 1.3 and 1.4: no waveform data; LAS 1.4:
// the 64-bit counts by return 1 to 15, the legacy counts by their rule, the
// creating input's extended VLRs after the records), then its records in the
// order they were written.
Bytes expected_tile(const LasFile &creator, const LasFile &last,
                    const std::vector<Point> &records) {
    const Bytes created = las_bytes(creator);
    const LAS12Header own = make_header(creator);
    Bytes h = header_bytes(last);
    auto put = [&h](size_t at, auto value) { memcpy(h.data() + at, &value, sizeof value); };
    memcpy(h.data() + 58, "Vostrel_LiDAR Utilities", 24);
    put(94, own.HeaderSize);
    put(96, own.OffsetToData);
    put(100, own.NumberOfVariableLengthRecords);
    const uint64_t n = records.size();
    uint64_t by_return[15] = {};
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    const LAS12Header scale = make_header(last);
    for (const Point &p : records) {
        const unsigned r = last.return_number(p);
        if (r >= 1 && r <= 15) by_return[r - 1]++;
        const double v[3] = {p.X * scale.XScaleFactor + scale.XOffset,
                             p.Y * scale.YScaleFactor + scale.YOffset,
                             p.Z * scale.ZScaleFactor + scale.ZOffset};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], v[k]);
            hi[k] = std::fmax(hi[k], v[k]);
        }
    }
    const bool legacy = last.version_minor < 4 || last.format < 6;
    put(107, static_cast<uint32_t>(legacy ? n : 0));
    for (int k = 0; k < 5; ++k) put(111 + 4 * k, static_cast<uint32_t>(legacy ? by_return[k] : 0));
    put(179, hi[0]);
    put(187, lo[0]);
    put(195, hi[1]);
    put(203, lo[1]);
    put(211, hi[2]);
    put(219, lo[2]);
    if (last.version_minor >= 3) put(227, uint64_t{0});
    if (last.version_minor == 4) {
        const uint64_t length = own.PointDataRecordLength;
        put(235, creator.evlr_count == 0 ? uint64_t{0} : own.OffsetToData + n * length);
        put(243, creator.evlr_count);
        put(247, n);
        for (int k = 0; k < 15; ++k) put(255 + 8 * k, by_return[k]);
    }
    Bytes out(created.begin(), created.begin() + own.OffsetToData);
    memcpy(out.data(), h.data(), h.size());
    for (const Point &p : records) {
        const Bytes rec = point_bytes(last, p);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    out.insert(out.end(), creator.evlrs.begin(), creator.evlrs.end());
    return out;
}

// The report of the two inputs tiled with "t_ 100 -b 10 -x".
std::string two_input_report(const LasFile &a, const LasFile &b) {
    const LAS12Header last = make_header(b);
    const double megabytes = (8.0 * last.PointDataRecordLength + last.OffsetToData) / 1000000.0;
    return survey_block("list.txt", megabytes) + summary_block(8, 10, 290, 10, 290) +
           tiling_block(0, 0, 300, 300, 3, 3) +
           "\nTiles per laser file ...\na.las:  9 tiles\nb.las:  6 tiles\n\n" +
           processing_line(static_cast<unsigned>(a.points.size()), "a.las", 1, 2) +
           "Distributed to\n"
           "t_R1C1.las ( 1 returns )\n"
           "t_R1C2.las ( 1 returns )\n"
           "t_R1C3.las ( 1 returns )\n"
           "t_R2C2.las ( 3 returns )\n"
           "t_R2C3.las ( 1 returns )\n"
           "t_R3C3.las ( 1 returns )\n"
           "\n" +
           processing_line(static_cast<unsigned>(b.points.size()), "b.las", 2, 2) +
           "Distributed to\n"
           "t_R1C3.las ( 1 returns )\n"
           "t_R2C1.las ( 1 returns )\n"
           "t_R2C2.las ( 1 returns )\n"
           "\n" +
           end_block();
}

class AcceptedLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(AcceptedLayout, TilesInTheInputsVersionByteForByte) {
    const Layout &c = GetParam();
    Survey s;
    const LasFile a = layout_input(c, false);
    const LasFile b = layout_input(c, true);
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10", "-x"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mask_elapsed(r.out), two_input_report(a, b));

    // (195, 105) lies within the buffer of its tile's east and south edges.
    const auto &pa = a.points;
    const auto &pb = b.points;
    const std::map<std::string, std::pair<const LasFile *, std::vector<Point>>> tiles = {
        {"t_R1C1.las", {&a, {pa[0]}}},
        {"t_R1C2.las", {&a, {pa[1]}}},
        {"t_R1C3.las", {&a, {pa[1], pb[0]}}},
        {"t_R2C1.las", {&b, {pb[2]}}},  // created by the second input
        {"t_R2C2.las", {&a, {pa[1], pa[2], pa[3], pb[1]}}},
        {"t_R2C3.las", {&a, {pa[1]}}},
        {"t_R3C3.las", {&a, {pa[4]}}}};
    std::set<std::string> names{"a.las", "b.las", "list.txt"};
    for (const auto &[name, tile] : tiles) {
        names.insert(name);
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_EQ(r.files.at(name), expected_tile(*tile.first, b, tile.second)) << name;
    }
    std::set<std::string> left;
    for (const auto &[name, bytes] : r.files) left.insert(name);
    EXPECT_EQ(left, names) << "tiles without points are deleted";

    // The header fields of the tile of four records, read as a reader would.
    const Bytes &t = r.files.at("t_R2C2.las");
    const bool wide = c.format >= 6;
    EXPECT_EQ(t[24], 1);
    EXPECT_EQ(t[25], c.minor);
    EXPECT_EQ(t[104], c.format);
    EXPECT_EQ(value_at<uint16_t>(t, 94), c.minor == 3 ? 235 : 375);
    EXPECT_EQ(value_at<uint16_t>(t, 105), record_length_of(c.format) + c.extra_bytes);
    EXPECT_EQ(value_at<uint32_t>(t, 96), make_header(a).OffsetToData);
    // Returns 2, 7, 12 (4 in formats 0 to 3) and 1.
    const uint64_t returns_1_to_15[15] = {1, 1, 0, wide ? 0u : 1u, 0, 0, 1, 0,
                                          0, 0, 0, wide ? 1u : 0u, 0, 0, 0};
    if (c.minor == 3) {
        EXPECT_EQ(value_at<uint32_t>(t, 107), 4u);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(value_at<uint32_t>(t, 111 + 4 * k), returns_1_to_15[k]) << "return " << k + 1;
        EXPECT_EQ(value_at<uint64_t>(t, 227), 0u);
    } else {
        EXPECT_EQ(value_at<uint64_t>(t, 247), 4u);
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ(value_at<uint64_t>(t, 255 + 8 * k), returns_1_to_15[k]) << "return " << k + 1;
        EXPECT_EQ(value_at<uint32_t>(t, 107), wide ? 0u : 4u);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(value_at<uint32_t>(t, 111 + 4 * k), wide ? 0u : returns_1_to_15[k]);
        const ParsedLas parsed = parse_las(t);
        EXPECT_EQ(parsed.records.size(), 4u);
        EXPECT_EQ(value_at<uint32_t>(t, 243), a.evlr_count);
        EXPECT_EQ(value_at<uint64_t>(t, 235), parsed.file_size - a.evlrs.size());
        EXPECT_EQ(parsed.after_records, a.evlrs) << "the creating input's extended VLRs";
    }
    EXPECT_EQ(memcmp(t.data() + 26, "SECOND INPUT", 12), 0) << "the last input's header";
}

INSTANTIATE_TEST_SUITE_P(
    VersionsAndFormats, AcceptedLayout,
    ::testing::Values(Layout{"las13_format0", 3, 0, 0, false},
                      Layout{"las13_format1_extra_bytes", 3, 1, 3, false},
                      Layout{"las13_format2", 3, 2, 0, false},
                      Layout{"las13_format3_extra_bytes", 3, 3, 5, false},
                      Layout{"las14_format0", 4, 0, 0, false},
                      Layout{"las14_format1_extra_bytes", 4, 1, 2, false},
                      Layout{"las14_format2_wkt_after_points", 4, 2, 0, true},
                      Layout{"las14_format3", 4, 3, 0, false},
                      Layout{"las14_format6", 4, 6, 0, false},
                      Layout{"las14_format6_extra_bytes_wkt_after_points", 4, 6, 4, true},
                      Layout{"las14_format7_extra_bytes", 4, 7, 1, false},
                      Layout{"las14_format8", 4, 8, 0, false},
                      Layout{"las14_format8_extra_bytes_wkt_after_points", 4, 8, 6, true}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.label); });

// Without -x the same files are refused as before, by check_las.
TEST_P(AcceptedLayout, IsRefusedWithoutTheSwitch) {
    const Layout &c = GetParam();
    Survey s;
    s.add("a.las", layout_input(c, false));
    s.add("b.las", layout_input(c, true));
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner_text() +
                         format("\nCannot handle las files of version 1.%u\n",
                                static_cast<unsigned>(c.minor)) +
                         "\na.las is not a valid LAS file\n");
    EXPECT_EQ(r.files.size(), 3u) << "nothing written";
}

// ---- Inputs of many read blocks, on any number of threads --------------------------

// A LAS 1.3 or 1.4 tile whose header agrees with its records, as a reader
// would find them: the count, the counts by return (1 to 15 in LAS 1.4, of
// the format's bits), the legacy counts by their rule, the extent, and the
// extended VLRs right after the records. Each fault is one line.
std::vector<std::string> tile_faults(const Bytes &t) {
    std::vector<std::string> faults;
    const ParsedLas p = parse_las(t);
    const LAS12Header &h = p.header;
    const bool las14 = h.VersionMinor == 4;
    const unsigned mask = h.PointDataFormatID >= 6 ? 15 : 7;
    uint64_t by_return[15] = {};
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Bytes &r : p.records) {
        const unsigned n = r[14] & mask;
        if (n >= 1 && n <= 15) by_return[n - 1]++;
        const double v[3] = {real_x(h, r), real_y(h, r), real_z(h, r)};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], v[k]);
            hi[k] = std::fmax(hi[k], v[k]);
        }
    }
    const uint64_t count = p.records.size();
    const uint64_t header_count = las14 ? value_at<uint64_t>(t, 247) : h.NumberOfPointReturns;
    if (header_count != count)
        faults.push_back(format("count %llu, records %llu",
                                static_cast<unsigned long long>(header_count),
                                static_cast<unsigned long long>(count)));
    for (int k = 0; k < (las14 ? 15 : 5); ++k) {
        const uint64_t got =
            las14 ? value_at<uint64_t>(t, 255 + 8 * k) : h.NumberOfPointsByReturn[k];
        if (got != by_return[k])
            faults.push_back(format("return %d: %llu, records %llu", k + 1,
                                    static_cast<unsigned long long>(got),
                                    static_cast<unsigned long long>(by_return[k])));
    }
    if (las14) {
        const bool legacy = h.PointDataFormatID < 6;
        if (h.NumberOfPointReturns != (legacy ? count : 0)) faults.push_back("legacy count");
        for (int k = 0; k < 5; ++k)
            if (h.NumberOfPointsByReturn[k] != (legacy ? by_return[k] : 0))
                faults.push_back(format("legacy return %d", k + 1));
        const uint64_t end = h.OffsetToData + count * h.PointDataRecordLength;
        const uint32_t evlrs = value_at<uint32_t>(t, 243);
        if (value_at<uint64_t>(t, 235) != (evlrs == 0 ? 0 : end)) faults.push_back("evlr start");
        if (evlrs == 0 && !p.after_records.empty()) faults.push_back("bytes after the records");
    }
    const double got_lo[3] = {h.MinX, h.MinY, h.MinZ};
    const double got_hi[3] = {h.MaxX, h.MaxY, h.MaxZ};
    for (int k = 0; k < 3; ++k)
        if (got_lo[k] != lo[k] || got_hi[k] != hi[k]) faults.push_back(format("extent %d", k));
    return faults;
}

// `n` points over [x0, x0 + w) x [y0, y0 + 600) flown in north-south lines
// of 50 m, returns 1 to 15 (formats 6 to 8) or 1 to 7.
LasFile flown(const Layout &c, uint64_t seed, size_t n, double x0, double w) {
    LasFile f;
    f.version_minor = c.minor;
    f.format = c.format;
    f.extra_bytes = c.extra_bytes;
    if (c.format >= 6) f.global_encoding = 1u << 4;
    if (c.minor == 4) {
        f.evlrs = wkt_evlr(kWkt);
        f.evlr_count = 1;
    }
    uint64_t state = seed;
    auto uniform = [&state](double low, double high) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return low + (high - low) * static_cast<double>((state >> 11) % 1000000) / 1000000.0;
    };
    const size_t lines = static_cast<size_t>(w / 50);
    const size_t per_line = (n + lines - 1) / lines;
    const uint8_t returns = c.format >= 6 ? 15 : 7;
    for (size_t k = 0; k < n; ++k) {
        const size_t line = k / per_line;
        const double along = static_cast<double>(k % per_line) / static_cast<double>(per_line);
        const double y = (line % 2 == 0 ? along : 1.0 - along) * 599.99;
        const double x = x0 + static_cast<double>(line) * 50 + uniform(0, 50);
        Point &p = f.add(x, y, uniform(100, 200), static_cast<uint8_t>(1 + k % returns), returns);
        p.Intensity = static_cast<uint16_t>(k);
        p.GPSTime = static_cast<double>(k) * 0.001;
    }
    return f;
}

class ManyBlocks : public ::testing::TestWithParam<Layout> {};

TEST_P(ManyBlocks, EveryThreadCountWritesTheSameSoundTiles) {
    const Layout &c = GetParam();
    std::map<std::string, Bytes> single;
    std::string single_out;
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(format("%u threads", threads));
        Survey s;
        s.add("west.las", flown(c, 11, 110000, 0, 300));
        s.add("east.las", flown(c, 12, 110000, 300, 300));
        s.write_list();
        const ChildRun r = run_program(kavelin_path(), {"list.txt", "t_", "300", "-b", "10", "-x"},
                                       s.dir.path(), 300, {format("KAVELIN_THREADS=%u", threads)});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::map<std::string, Bytes> files = list_files(s.dir.path());
        if (threads == 1) {
            single = files;
            single_out = mask_elapsed(r.out);
            size_t tiles = 0;
            for (const auto &[name, bytes] : files) {
                if (name.rfind("t_", 0) != 0) continue;
                ++tiles;
                EXPECT_EQ(tile_faults(bytes), std::vector<std::string>{}) << name;
            }
            EXPECT_EQ(tiles, 9u);  // 3 x 3 of 300 over the survey widened by the buffer
            continue;
        }
        EXPECT_EQ(mask_elapsed(r.out), single_out);
        EXPECT_TRUE(files == single) << "the files differ from one thread's";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManyBlocks,
                         ::testing::Values(Layout{"las14_format6_extra_bytes", 4, 6, 4, true},
                                           Layout{"las14_format8", 4, 8, 0, true},
                                           Layout{"las13_format1", 3, 1, 0, false}),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.label);
                         });

// ---- A 64-bit point count beyond 32 bits ---------------------------------------

struct BigCount {
    const char *label;
    uint8_t format;
};

void PrintTo(const BigCount &c, std::ostream *os) {
    *os << c.label;
}

class BeyondThirtyTwoBits : public ::testing::TestWithParam<BigCount> {};

// The header claims 2^32 + 7 records and the file holds three: the summary
// and the estimate give the count whole, and the run ends at the file's end.
TEST_P(BeyondThirtyTwoBits, SummaryAndEstimatePrintTheCountWhole) {
    const BigCount &c = GetParam();
    Survey s;
    LasFile f;
    f.version_minor = 4;
    f.format = c.format;
    if (c.format >= 6) f.global_encoding = 1u << 4;
    f.add(100, 200, 1);
    f.add(300, 400, 2);
    f.add(250, 250, 3);
    const uint64_t claimed = (uint64_t{1} << 32) + 7;
    f.claimed_points64 = claimed;
    s.add("big.las", f);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "1000", "-x"});
    EXPECT_EQ(r.status, 255);
    const LAS12Header h = make_header(f);
    EXPECT_EQ(+h.NumberOfPointReturns, 0u) << "the legacy count of a count beyond 32 bits";
    const double megabytes =
        (static_cast<double>(claimed) * h.PointDataRecordLength + h.OffsetToData) / 1000000.0;
    EXPECT_EQ(r.out, survey_block("list.txt", megabytes) +
                         summary_block(claimed, 100, 300, 200, 400) +
                         tiling_block(100, 200, 300, 400, 1, 1) +
                         "\nTiles per laser file ...\nbig.las:  1 tile\n\n" +
                         "\rProcessing 4294967303 returns in file big.las (1 / 1)\n"
                         "\nFile big.las ends after 3 of the 4294967303 point records its "
                         "header declares\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, BeyondThirtyTwoBits,
                         ::testing::Values(BigCount{"format1", 1}, BigCount{"format6", 6}),
                         [](const ::testing::TestParamInfo<BigCount> &info) {
                             return std::string(info.param.label);
                         });

// ---- Refusals -------------------------------------------------------------------

// A sound LAS 1.4 file of format 6 (or 1.3 of format 1), which each case
// spoils; its header is 375 bytes and its points start at 375 + 54 + 6.
LasFile sound(uint8_t minor = 4, uint8_t format = 6) {
    LasFile f;
    f.version_minor = minor;
    f.format = format;
    if (format >= 6) f.global_encoding = 1u << 4;
    f.vlrs = make_vlr("writer", 1, Bytes(6, 1));
    f.vlr_count = 1;
    f.add(1, 1, 1);
    f.add(3, 2, 2);
    return f;
}

struct Refusal {
    const char *label;
    std::vector<std::pair<std::string, LasFile>> inputs;
    std::string message;  // after the banner
};

void PrintTo(const Refusal &c, std::ostream *os) {
    *os << c.label;
}

LasFile with(LasFile f, const std::function<void(LasFile &)> &change) {
    change(f);
    return f;
}

std::string invalid(const std::string &message, const std::string &file = "a.las") {
    return message + "\n" + file + " is not a valid LAS file\n";
}

const std::string kWaveform14 =
    " is %u, whose records carry waveform packets: their offsets would point nowhere in a "
    "tile. Only 0, 1, 2, 3, 6, 7 or 8 is accepted in LAS 1.4\n";

std::string waveform14(unsigned id) {
    return invalid(format(("\nPointDataFormatID in a.las" + kWaveform14).c_str(), id));
}

const Refusal kRefusals[] = {
    {"las14_format4", {{"a.las", with(sound(), [](LasFile &f) { f.format = 4; })}}, waveform14(4)},
    {"las14_format5", {{"a.las", with(sound(), [](LasFile &f) { f.format = 5; })}}, waveform14(5)},
    {"las14_format9", {{"a.las", with(sound(), [](LasFile &f) { f.format = 9; })}}, waveform14(9)},
    {"las14_format10",
     {{"a.las", with(sound(), [](LasFile &f) { f.format = 10; })}},
     waveform14(10)},
    {"las13_format4",
     {{"a.las", with(sound(3, 1), [](LasFile &f) { f.format = 4; })}},
     invalid("\nPointDataFormatID in a.las is 4, whose records carry waveform packets: their "
             "offsets would point nowhere in a tile. Only 0, 1, 2 or 3 is accepted in LAS 1.3\n")},
    {"las13_format6",
     {{"a.las", with(sound(3, 1), [](LasFile &f) { f.format = 6; })}},
     invalid("\nPointDataFormatID in a.las is 6, which LAS 1.3 does not define. Only 0, 1, 2 "
             "or 3 is accepted in LAS 1.3\n")},
    {"las14_format11",
     {{"a.las", with(sound(), [](LasFile &f) { f.format = 11; })}},
     invalid("\nPointDataFormatID in a.las is 11, which LAS 1.4 does not define. Only 0, 1, 2, "
             "3, 6, 7 or 8 is accepted in LAS 1.4\n")},
    {"las14_header_size_227",
     {{"a.las", with(sound(), [](LasFile &f) { f.header_size = 227; })}},
     invalid("\nHeaderSize of a.las is 227, but the header of LAS 1.4 is 375 bytes\n")},
    {"las14_header_size_of_las13",
     {{"a.las", with(sound(), [](LasFile &f) { f.header_size = 235; })}},
     invalid("\nHeaderSize of a.las is 235, but the header of LAS 1.4 is 375 bytes\n")},
    {"las13_header_size_227",
     {{"a.las", with(sound(3, 1), [](LasFile &f) { f.header_size = 227; })}},
     invalid("\nHeaderSize of a.las is 227, but the header of LAS 1.3 is 235 bytes\n")},
    {"las14_offset_inside_header",
     {{"a.las", with(sound(), [](LasFile &f) { f.offset_to_data = 300; })}},
     invalid("\nOffsetToData of a.las is 300, inside its 375-byte LAS 1.4 header\n")},
    {"las13_offset_inside_header",
     {{"a.las", with(sound(3, 1), [](LasFile &f) { f.offset_to_data = 230; })}},
     invalid("\nOffsetToData of a.las is 230, inside its 235-byte LAS 1.3 header\n")},
    {"las14_record_shorter_than_format6",
     {{"a.las", with(sound(), [](LasFile &f) { f.record_length = 28; })}},
     invalid("\nData format of a.las (6) needs records of at least 30 bytes, but its Length of "
             "Data Record is 28\n")},
    {"las13_record_shorter_than_format3",
     {{"a.las", with(sound(3, 3), [](LasFile &f) { f.record_length = 26; })}},
     invalid("\nData format of a.las (3) needs records of at least 34 bytes, but its Length of "
             "Data Record is 26\n")},
    {"las14_format6_legacy_count_set",
     {{"a.las", with(sound(), [](LasFile &f) { f.legacy_points = 2; })}},
     invalid("\nThe legacy point counts of a.las do not follow its 64-bit counts: with LAS 1.4 "
             "point format 6 and 2 points they must be 0\n")},
    {"las14_format6_legacy_by_return_set",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.legacy_by_return = std::vector<uint32_t>{2, 0, 0, 0, 0};
                     })}},
     invalid("\nThe legacy point counts of a.las do not follow its 64-bit counts: with LAS 1.4 "
             "point format 6 and 2 points they must be 0\n")},
    {"las14_format1_legacy_count_0",
     {{"a.las", with(sound(4, 1), [](LasFile &f) { f.legacy_points = 0; })}},
     invalid("\nThe legacy point counts of a.las do not follow its 64-bit counts: with LAS 1.4 "
             "point format 1 and 2 points they must be those of its 64-bit counts\n")},
    {"las14_format1_legacy_beyond_32_bits",
     {{"a.las", with(sound(4, 1),
                     [](LasFile &f) {
                         f.claimed_points64 = uint64_t{1} << 33;
                         f.legacy_points = 2;
                     })}},
     invalid("\nThe legacy point counts of a.las do not follow its 64-bit counts: with LAS 1.4 "
             "point format 1 and 8589934592 points they must be 0, as the count passes 32 "
             "bits\n")},
    {"las14_evlrs_inside_the_points",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.evlrs = make_evlr("writer", 2, Bytes(4, 2));
                         f.evlr_count = 1;
                         f.evlr_start = 440;
                     })}},
     invalid("\nThe extended VLRs of a.las start at byte 440, inside its point data, which ends "
             "at byte 495\n")},
    {"las14_evlr_past_the_end",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.evlrs = make_evlr("writer", 2, Bytes(4, 2));
                         f.evlrs.resize(f.evlrs.size() - 1);
                         f.evlr_count = 1;
                     })}},
     invalid("\nThe extended VLRs of a.las do not lie inside the file: extended VLR 1 of 1 at "
             "byte 495 holds 4 bytes, past the end of the file (558 bytes)\n")},
    {"las14_more_evlrs_than_the_file_holds",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.evlrs = make_evlr("writer", 2, Bytes(4, 2));
                         f.evlr_count = 2;
                     })}},
     invalid("\nThe extended VLRs of a.las do not lie inside the file: extended VLR 2 of 2 would "
             "start at byte 559, and the file is 559 bytes long\n")},
    // Lists that mix versions, formats or record lengths.
    {"mix_las14_formats_6_and_7",
     {{"a.las", sound()}, {"b.las", with(sound(), [](LasFile &f) { f.format = 7; })}},
     "\nFile b.las in list.txt is LAS 1.4 point format 7 with 36-byte records, which is "
     "incompatible with the LAS 1.4 point format 6 with 30-byte records of previous files in "
     "the list\n"},
    {"mix_las13_and_las14",
     {{"a.las", sound(3, 1)}, {"b.las", sound(4, 1)}},
     "\nFile b.las in list.txt is LAS 1.4 point format 1 with 28-byte records, which is "
     "incompatible with the LAS 1.3 point format 1 with 28-byte records of previous files in "
     "the list\n"},
    {"mix_las12_and_las14",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.version_minor = 2;
                         f.format = 1;
                         f.global_encoding = 0;
                     })},
      {"b.las", sound(4, 1)}},
     "\nFile b.las in list.txt is LAS 1.4 point format 1 with 28-byte records, which is "
     "incompatible with the LAS 1.2 point format 1 with 28-byte records of previous files in "
     "the list\n"},
    {"mix_las14_and_las12",
     {{"a.las", sound(4, 1)},
      {"b.las", with(sound(),
                     [](LasFile &f) {
                         f.version_minor = 2;
                         f.format = 1;
                         f.global_encoding = 0;
                     })}},
     "\nFile b.las in list.txt is LAS 1.2 point format 1 with 28-byte records, which is "
     "incompatible with the LAS 1.4 point format 1 with 28-byte records of previous files in "
     "the list\n"},
    {"mix_record_lengths",
     {{"a.las", sound()}, {"b.las", with(sound(), [](LasFile &f) { f.extra_bytes = 4; })}},
     "\nFile b.las in list.txt is LAS 1.4 point format 6 with 34-byte records, which is "
     "incompatible with the LAS 1.4 point format 6 with 30-byte records of previous files in "
     "the list\n"},
    // LAS 1.0 to 1.2 files go through the library's checks with -x too.
    {"las12_format_4_as_before",
     {{"a.las", with(sound(),
                     [](LasFile &f) {
                         f.version_minor = 2;
                         f.format = 4;
                         f.global_encoding = 0;
                     })}},
     invalid("\nPointDataFormatID in a.las is 4. Only 0, 1, 2, or 3 is accepted\n")},
    {"las15_as_before",
     {{"a.las", with(sound(), [](LasFile &f) { f.version_minor = 5; })}},
     invalid("\nCannot handle las files of version 1.5\n")},
};

class RefusedWithTheSwitch : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedWithTheSwitch, NamesTheFileAndWritesNothing) {
    const Refusal &c = GetParam();
    Survey s;
    for (const auto &[name, f] : c.inputs) s.add(name, f);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner_text() + c.message);
    EXPECT_EQ(r.files.size(), c.inputs.size() + 1) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedWithTheSwitch, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

TEST(RefusedWithTheSwitch, FileShorterThanItsHeader) {
    Survey s;
    Bytes b = las_bytes(sound());
    b.resize(300);
    write_file(s.dir / "a.las", b);
    s.names.push_back("a.las");
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner_text() + invalid("\nFile a.las is 300 bytes long, too short for the "
                                             "375-byte header of LAS 1.4\n"));
}

// ---- LAS 1.0 to 1.2 with -x ------------------------------------------------------

// A survey of LAS 1.0 to 1.2 prints and writes with -x exactly what it does
// without it: tiles, index, virtual point cloud and overview.
TEST(WithTheSwitch, Las10To12SurveyIsTheSame) {
    for (const uint8_t minor : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(format("LAS 1.%u", static_cast<unsigned>(minor)));
        Layout c{"", minor, 1, 0, false};
        LasFile a = layout_input(c, false);
        LasFile b = layout_input(c, true);
        for (LasFile *f : {&a, &b}) {
            // A GeoKeyDirectory besides, for the index.
            const Bytes geokeys = crs_vlr(32633);
            f->vlrs.insert(f->vlrs.end(), geokeys.begin(), geokeys.end());
            f->vlr_count += 1;
        }
        Survey plain;
        Survey switched;
        for (Survey *s : {&plain, &switched}) {
            s->add("a.las", a);
            s->add("b.las", b);
            s->write_list();
        }
        const RunResult without = plain.run({"list.txt", "t_", "100", "-b", "10", "-s"});
        const RunResult taken = switched.run({"list.txt", "t_", "100", "-x", "-b", "10", "-s"});
        ASSERT_EQ(without.status, 0) << without.out;
        EXPECT_EQ(taken.status, 0);
        EXPECT_EQ(mask_elapsed(taken.out), mask_elapsed(without.out));
        EXPECT_EQ(taken.files, without.files);
        EXPECT_TRUE(taken.files.count("t__Tiles.prj"));
        EXPECT_TRUE(taken.files.count("t__Tiles.vpc"));
        EXPECT_TRUE(taken.files.count("t__Tiles_overview.las"));
    }
}

}  // namespace
