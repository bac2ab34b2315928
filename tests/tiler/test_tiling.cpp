// End-to-end tiling runs on small surveys: the grid, the tile names, the span
// report, the distribution with its buffer copies, and the final tile files
// byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "tiling_support.h"

using namespace fixture;

namespace {

// A format-0 LAS 1.2 file of points given by real coordinates.
LasFile points_file(const std::vector<std::vector<double>> &xyz) {
    LasFile f;
    for (const auto &p : xyz) f.add(p[0], p[1], p[2]);
    return f;
}

// The bytes a tile must hold: the bytes before the points of the input that
// created it, under the last input's header carrying the tile's own counts
// and extent, then its records in the order they were written.
Bytes expected_tile(const LasFile &creator, const LasFile &last, const std::vector<Point> &records,
                    const LasFile &records_format) {
    const Bytes creator_bytes = las_bytes(creator);
    const LAS12Header own = make_header(creator);
    LAS12Header h = make_header(last);
    memcpy(h.GeneratingSoftware, "Vostrel_LiDAR Utilities", 24);
    h.HeaderSize = own.HeaderSize;
    h.OffsetToData = own.OffsetToData;
    h.NumberOfVariableLengthRecords = own.NumberOfVariableLengthRecords;
    h.NumberOfPointReturns = static_cast<uint32_t>(records.size());
    memset(h.NumberOfPointsByReturn, 0, sizeof h.NumberOfPointsByReturn);
    h.MinX = h.MinY = h.MinZ = 1.0e13;
    h.MaxX = h.MaxY = h.MaxZ = -1.0e13;
    for (const Point &p : records) {
        const int r = p.bitfield & 7;
        if (r >= 1 && r <= 5) h.NumberOfPointsByReturn[r - 1]++;
        const double x = p.X * h.XScaleFactor + h.XOffset;
        const double y = p.Y * h.YScaleFactor + h.YOffset;
        const double z = p.Z * h.ZScaleFactor + h.ZOffset;
        h.MinX = std::fmin(h.MinX, x);
        h.MaxX = std::fmax(h.MaxX, x);
        h.MinY = std::fmin(h.MinY, y);
        h.MaxY = std::fmax(h.MaxY, y);
        h.MinZ = std::fmin(h.MinZ, z);
        h.MaxZ = std::fmax(h.MaxZ, z);
    }
    Bytes out(creator_bytes.begin(), creator_bytes.begin() + own.OffsetToData);
    memcpy(out.data(), &h, sizeof h);
    for (const Point &p : records) {
        const Bytes rec = point_bytes(records_format, p);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

std::set<std::string> las_names(const RunResult &r) {
    std::set<std::string> names;
    for (const auto &[name, bytes] : r.files)
        if (name.size() > 4 && name.substr(name.size() - 4) == ".las") names.insert(name);
    return names;
}

// Tile size 100 and buffer 10 over a grid from (0, 0), 3 rows by 3 columns.
// (195, 105) lies in tile (1, 1) within the buffer of its east and south
// edges; (150, 150) lies far from every edge; (190, 150) lies exactly one
// buffer from the east edge, and the test is strict.
TEST(Distribution, BufferCopiesOfTheWorkedExample) {
    Survey s;
    const LasFile a =
        points_file({{10, 10, 5}, {195, 105, 6}, {150, 150, 7}, {190, 150, 8}, {290, 290, 9}});
    s.add("a.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    ASSERT_EQ(r.status, 0) << r.out;

    const std::string expected =
        survey_block("list.txt", 0.0) + summary_block(5, 10, 290, 10, 290) +
        tiling_block(0, 0, 300, 300, 3, 3) + "\nTiles per laser file ...\na.las:  9 tiles\n\n" +
        processing_line(5, "a.las", 1, 1) +
        "Distributed to\n"
        "t_R1C1.las ( 1 returns )\n"
        "t_R1C2.las ( 1 returns )\n"
        "t_R1C3.las ( 1 returns )\n"
        "t_R2C2.las ( 3 returns )\n"
        "t_R2C3.las ( 1 returns )\n"
        "t_R3C3.las ( 1 returns )\n"
        "\n" +
        end_block();
    EXPECT_EQ(mask_elapsed(r.out), expected);

    const auto &p = a.points;
    const std::map<std::string, std::vector<Point>> tiles = {
        {"t_R1C1.las", {p[0]}}, {"t_R1C2.las", {p[1]}},
        {"t_R1C3.las", {p[1]}}, {"t_R2C2.las", {p[1], p[2], p[3]}},
        {"t_R2C3.las", {p[1]}}, {"t_R3C3.las", {p[4]}}};
    std::set<std::string> names{"a.las"};
    for (const auto &[name, records] : tiles) {
        names.insert(name);
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_EQ(r.files.at(name), expected_tile(a, a, records, a)) << name;
    }
    EXPECT_EQ(las_names(r), names) << "tiles without points are deleted";
}

TEST(Distribution, WithoutBufferEveryRecordIsWrittenOnce) {
    Survey s;
    const LasFile a =
        points_file({{10, 10, 5}, {195, 105, 6}, {150, 150, 7}, {99.99, 10, 1}, {290, 290, 9}});
    s.add("a.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Grid from (10, 10) to (290, 290): 3 x 3 tiles of 100.
    const auto &p = a.points;
    EXPECT_EQ(r.files.at("t_R1C1.las"), expected_tile(a, a, {p[0], p[3]}, a));
    EXPECT_EQ(r.files.at("t_R1C2.las"), expected_tile(a, a, {p[1]}, a));
    EXPECT_EQ(r.files.at("t_R2C2.las"), expected_tile(a, a, {p[2]}, a));
    EXPECT_EQ(r.files.at("t_R3C3.las"), expected_tile(a, a, {p[4]}, a));
    EXPECT_EQ(las_names(r), (std::set<std::string>{"a.las", "t_R1C1.las", "t_R1C2.las",
                                                   "t_R2C2.las", "t_R3C3.las"}));
}

TEST(Distribution, CopiesGoToEveryNeighbourWithinTheBuffer) {
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {199, 199, 2}, {1, 199, 3}, {199, 1, 4}});
    s.add("a.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Grid from (-10, -10), 3 x 3 (a range of 219 in tiles of 100).
    const auto &p = a.points;
    // (0, 0) lies at 0.1, 0.1 in tile units: exactly one buffer from the
    // edges of its tile, so it gets no copy.
    EXPECT_EQ(r.files.at("t_R1C1.las"), expected_tile(a, a, {p[0]}, a));
    // (199, 199) lies at 2.09, 2.09: within the buffer of its tile's south
    // and west edges, so copies go to (2, 1), (1, 2) and (1, 1).
    EXPECT_EQ(r.files.at("t_R3C3.las"), expected_tile(a, a, {p[1]}, a));
    EXPECT_EQ(r.files.at("t_R3C2.las"), expected_tile(a, a, {p[1]}, a));
    EXPECT_EQ(r.files.at("t_R2C3.las"), expected_tile(a, a, {p[1]}, a));
    EXPECT_EQ(r.files.at("t_R2C2.las"), expected_tile(a, a, {p[1]}, a));
    // (1, 199) at 0.11, 2.09: a copy south only; (199, 1): a copy west only.
    EXPECT_EQ(r.files.at("t_R3C1.las"), expected_tile(a, a, {p[2]}, a));
    EXPECT_EQ(r.files.at("t_R2C1.las"), expected_tile(a, a, {p[2]}, a));
    EXPECT_EQ(r.files.at("t_R1C3.las"), expected_tile(a, a, {p[3]}, a));
    EXPECT_EQ(r.files.at("t_R1C2.las"), expected_tile(a, a, {p[3]}, a));
}

TEST(Distribution, NoCopiesAcrossTheGridsOuterEdges) {
    // b.las understates its extent: its points lie within the buffer of the
    // grid's south-west corner and of its north-east outer edges, where no
    // tile lies beyond; each stays in its own tile.
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {199, 199, 2}});
    LasFile b;
    b.add(-9, -9, 3);
    b.add(285, 285, 4);
    b.extent = std::vector<double>{50, 60, 50, 60, 3, 4};
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Grid from (-10, -10), 3 x 3; its outer north and east edges lie at 290.
    EXPECT_EQ(r.files.at("t_R1C1.las"), expected_tile(a, b, {a.points[0], b.points[0]}, a));
    EXPECT_EQ(r.files.at("t_R3C3.las"), expected_tile(a, b, {a.points[1], b.points[1]}, a));
    EXPECT_NE(r.out.find(processing_line(2, "b.las", 2, 2) +
                         "Distributed to\nt_R1C1.las ( 1 returns )\nt_R3C3.las ( 1 returns )\n\n"),
              std::string::npos)
        << r.out;
}

struct GridCase {
    const char *label;
    std::vector<std::vector<double>> points;
    std::vector<std::string> switches;
    const char *tile_size;
    double x_min, y_min, x_max, y_max;
    unsigned rows, cols;
};

void PrintTo(const GridCase &c, std::ostream *os) {
    *os << c.label;
}

class Grid : public ::testing::TestWithParam<GridCase> {};

TEST_P(Grid, IsLaidOverTheMergedExtent) {
    const GridCase &c = GetParam();
    Survey s;
    s.add("a.las", points_file(c.points));
    s.write_list();
    std::vector<std::string> args{"list.txt", "t_", c.tile_size};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const RunResult r = s.run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string block = tiling_block(c.x_min, c.y_min, c.x_max, c.y_max, c.rows, c.cols);
    EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Extents, Grid,
    ::testing::Values(
        GridCase{"merged_extent", {{0, 0, 1}, {150, 600, 1}}, {}, "200", 0, 0, 150, 600, 3, 1},
        GridCase{"one_more_row", {{0, 0, 1}, {150, 601, 1}}, {}, "200", 0, 0, 150, 601, 4, 1},
        GridCase{"snapped", {{12.5, 0, 1}, {87.5, 50, 1}}, {"-r", "1"}, "100", 12, 0, 88, 51, 1, 1},
        GridCase{"snapped_whole_multiple_gains_a_step",
                 {{12.5, 0, 1}, {88, 50, 1}},
                 {"-r", "1"},
                 "100",
                 12,
                 0,
                 89,
                 51,
                 1,
                 1},
        GridCase{"buffered",
                 {{100, 200, 1}, {300, 400, 1}},
                 {"-b", "10"},
                 "100",
                 90,
                 190,
                 310,
                 410,
                 3,
                 3},
        GridCase{"buffered_then_snapped",
                 {{13, 13, 1}, {487, 487, 1}},
                 {"-r", "5", "-b", "10"},
                 "100",
                 0,
                 0,
                 500,
                 500,
                 5,
                 5},
        GridCase{"smallest_tile", {{0, 0, 1}, {0.25, 0.55, 1}}, {}, "0.1", 0, 0, 0.25, 0.55, 6, 3}),
    [](const ::testing::TestParamInfo<GridCase> &info) { return std::string(info.param.label); });

TEST(TileNames, DigitWidthOfTheLargerCount) {
    struct {
        const char *label;
        std::vector<std::vector<std::vector<double>>> files;  // points per input
        const char *tile_size;
        std::set<std::string> tiles;
    } cases[] = {
        // 12 rows and 9 columns of 10: width 2; (90, 120) lies on the north
        // and east edges and is folded into the last row and column.
        {"twelve_by_nine",
         {{{0, 0, 1}, {45, 55, 1}}, {{45, 65, 1}, {90, 120, 1}}},
         "10",
         {"t_R01C01.las", "t_R06C05.las", "t_R07C05.las", "t_R12C09.las"}},
        // 100 rows and 3 columns of 1: width 3 for both numbers.
        {"hundred_by_three",
         {{{0, 0, 1}, {2.5, 24.5, 1}},
          {{0, 25, 1}, {2.5, 49.5, 1}},
          {{0, 50, 1}, {2.5, 74.5, 1}},
          {{0, 75, 1}, {2.5, 100, 1}}},
         "1",
         {"t_R001C001.las", "t_R025C003.las", "t_R026C001.las", "t_R050C003.las", "t_R051C001.las",
          "t_R075C003.las", "t_R076C001.las", "t_R100C003.las"}},
        // 9 by 9: width 1.
        {"nine_by_nine", {{{0, 0, 1}, {85, 85, 1}}}, "10", {"t_R1C1.las", "t_R9C9.las"}},
    };
    for (const auto &c : cases) {
        Survey s;
        int n = 0;
        for (const auto &pts : c.files)
            s.add("in" + std::to_string(++n) + ".las", points_file(pts));
        s.write_list();
        const RunResult r = s.run({"list.txt", "t_", c.tile_size});
        EXPECT_EQ(r.status, 0) << c.label << r.out;
        std::set<std::string> expected = c.tiles;
        for (const auto &name : s.names) expected.insert(name);
        EXPECT_EQ(las_names(r), expected) << c.label;
    }
}

TEST(SpanReport, CountsTheTilesEachInputReaches) {
    // Tile size 100, buffer 10: the grid starts at (-10, -10), so tile
    // column 1 covers X from 90 to 190.
    Survey s;
    s.add("big.las", points_file({{0, 0, 1}, {1050, 850, 1}}));      // 9 rows x 11 columns
    s.add("one.las", points_file({{140, 140, 1}, {160, 160, 1}}));   // far from the edges
    s.add("two.las", points_file({{172, 140, 1}, {185, 160, 1}}));   // buffer over the east edge
    s.add("four.las", points_file({{172, 172, 1}, {185, 185, 1}}));  // over the north-east corner
    s.add("edge.las", points_file({{140, 140, 1}, {180, 160, 1}}));  // 180 + 10 is on the edge
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string block = tiling_block(-10, -10, 1060, 860, 9, 11) +
                              "\nTiles per laser file ...\n"
                              "big.las: 99 tiles\n"
                              "one.las:  1 tile\n"
                              "two.las:  2 tiles\n"
                              "four.las:  4 tiles\n"
                              "edge.las:  2 tiles\n"
                              "\n" +
                              processing_line(2, "big.las", 1, 5);
    EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
}

TEST(SpanReport, EdgeOfTheGridIsFoldedIntoTheLastTile) {
    // Without -r and -b, a 200 x 100 extent in tiles of 100 is exactly 2 x 1
    // tiles; the point on the east and north edges belongs to the last ones.
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {200, 100, 2}, {150, 50, 3}});
    s.add("a.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nTiles per laser file ...\na.las:  2 tiles\n\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Distributed to\nt_R1C1.las ( 1 returns )\nt_R1C2.las ( 2 returns )\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.files.at("t_R1C2.las"), expected_tile(a, a, {a.points[1], a.points[2]}, a));
}

TEST(Distribution, LaterInputsAppendToEarlierTiles) {
    // The first input creates R1C1 with its variable length record and extra
    // header bytes; the second appends to it and creates R1C2 with its own
    // header region. Every final header is the last input's, with the tile's
    // counts and extent and the layout fields of the tile's creator.
    Survey s;
    LasFile a;
    a.system_identifier = "FIRST SYSTEM";
    a.creation_day = 11;
    a.header_extra = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    a.vlrs = crs_vlr(32633);
    a.vlr_count = 1;
    a.add(10, 10, 100, 1, 2);
    a.add(20, 20, 101, 2, 2);
    a.add(30, 30, 102, 7, 7);  // return 7 is not counted by return
    LasFile b;
    b.system_identifier = "SECOND SYSTEM";
    b.creation_day = 222;
    b.generating_software = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
    b.add(40, 40, 50, 1, 1);
    b.add(150, 90, 60, 3, 3);
    b.add(199, 99, 70, 0, 0);  // return 0 is not counted by return
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;

    // Grid from (10, 10) to (199, 99): one row, two columns.
    const Bytes r1c1 = expected_tile(a, b, {a.points[0], a.points[1], a.points[2], b.points[0]}, a);
    const Bytes r1c2 = expected_tile(b, b, {b.points[1], b.points[2]}, b);
    EXPECT_EQ(r.files.at("t_R1C1.las"), r1c1);
    EXPECT_EQ(r.files.at("t_R1C2.las"), r1c2);

    const ParsedLas t1 = parse_las(r.files.at("t_R1C1.las"));
    EXPECT_EQ(+t1.header.HeaderSize, 235);
    EXPECT_EQ(+t1.header.NumberOfVariableLengthRecords, 1u);
    EXPECT_STREQ(t1.header.SystemIdentifier, "SECOND SYSTEM");
    EXPECT_EQ(+t1.header.FileCreationDay, 222);
    const uint32_t by_return[5] = {2, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(t1.header.NumberOfPointsByReturn, by_return, sizeof by_return));
    // The generating software: the suite's name and a zero byte, then the
    // last eight bytes of the last input's field.
    EXPECT_EQ(0, memcmp(t1.header.GeneratingSoftware, "Vostrel_LiDAR Utilities\0YZ01234\0", 32));
    const ParsedLas t2 = parse_las(r.files.at("t_R1C2.las"));
    EXPECT_EQ(+t2.header.HeaderSize, 227);
    EXPECT_EQ(+t2.header.OffsetToData, 227u);
    EXPECT_EQ(+t2.header.NumberOfVariableLengthRecords, 0u);
    const uint32_t by_return2[5] = {0, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(t2.header.NumberOfPointsByReturn, by_return2, sizeof by_return2));
}

TEST(FinalHeaders, ExtentWithABufferReachesIntoTheNeighbour) {
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {95, 50, 2}, {105, 50, 3}, {199, 99, 4}});
    s.add("a.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Grid from (-10, -10): 2 rows and 3 columns, column edges at 90 and 190.
    const ParsedLas west = parse_las(r.files.at("t_R1C1.las"));
    // Tile (0, 0) covers X -10 to 90: own (0, 0); (95, 50) lies 5 east of
    // its edge, within the buffer, so the tile's MaxX is 95.
    EXPECT_DOUBLE_EQ(+west.header.MinX, 0);
    EXPECT_DOUBLE_EQ(+west.header.MaxX, 95);
    const ParsedLas middle = parse_las(r.files.at("t_R1C2.las"));
    // Tile (0, 1) covers 90 to 190: own (95, 50) and (105, 50); (199, 99)
    // lies 9 east of 190, within the buffer.
    EXPECT_DOUBLE_EQ(+middle.header.MinX, 95);
    EXPECT_DOUBLE_EQ(+middle.header.MaxX, 199);
    EXPECT_EQ(+middle.header.NumberOfPointReturns, 3u);
}

TEST(Distribution, InputWithNoPointsCreatesAndDeletesItsTiles) {
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {250, 50, 1}});
    LasFile empty;
    empty.extent = std::vector<double>{120, 180, 20, 80, 0, 0};
    s.add("a.las", a);
    s.add("empty.las", empty);
    s.write_list();
    // A stale file in the span of the empty input, and one that no span covers.
    write_text(s.dir / "t_R1C2.las", "stale");
    write_text(s.dir / "t_R2C3.las", "untouched");
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(processing_line(0, "empty.las", 2, 2) + "Distributed to\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(r.files.count("t_R1C2.las")) << "the stale tile in the span is deleted";
    EXPECT_EQ(r.files.at("t_R2C3.las"), (Bytes{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
}

TEST(Distribution, StaleTileFileIsReplaced) {
    Survey s;
    const LasFile a = points_file({{0, 0, 1}, {50, 50, 1}});
    s.add("a.las", a);
    s.write_list();
    write_text(s.dir / "t_R1C1.las", std::string(5000, 'x'));
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("t_R1C1.las"), expected_tile(a, a, a.points, a));
}

TEST(Distribution, RecordOutsideItsInputsSpanIsStillWritten) {
    // b.las's header claims X 0 to 90, but it holds a point at X 250: the
    // tile is opened for it, and the report covers it (the tile between, with
    // 12 points from a.las, counts 0 for b.las and is not listed).
    Survey s;
    LasFile a;
    a.add(0, 0, 1);
    for (int k = 0; k < 12; ++k) a.add(110 + k, 50, 1);
    a.add(300, 100, 1);
    LasFile b;
    b.add(50, 50, 2);
    b.add(250, 50, 3);
    b.extent = std::vector<double>{0, 90, 0, 90, 2, 3};
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("b.las:  1 tile\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(processing_line(2, "b.las", 2, 2) +
                         "Distributed to\nt_R1C1.las ( 1 returns )\nt_R1C3.las ( 1 returns )\n\n"),
              std::string::npos)
        << r.out;
    const ParsedLas t = parse_las(r.files.at("t_R1C3.las"));
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[1], point_bytes(b, b.points[1]));
}

TEST(Distribution, RecordOutsideTheSpanCreatesItsTile) {
    // The tile R1C2 holds no point before b.las reaches it from outside its
    // span: it is created with b.las's bytes before its points.
    Survey s;
    LasFile a;
    a.add(0, 0, 1);
    a.add(300, 100, 1);
    LasFile b;
    b.vlrs = crs_vlr(32633);
    b.vlr_count = 1;
    b.add(50, 50, 2);
    b.add(150, 50, 3);
    b.extent = std::vector<double>{0, 90, 0, 90, 2, 3};
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.files.at("t_R1C2.las"), expected_tile(b, b, {b.points[1]}, b));
}

TEST(Summary, PointTotalBeyondThirtyTwoBits) {
    // Headers claim 3,000,000,000 points each; the files hold none, so the
    // run ends at the first input's early end, after a right summary.
    Survey s;
    LasFile a;
    a.claimed_points = 3000000000u;
    a.extent = std::vector<double>{0, 50, 0, 50, 0, 0};
    s.add("a.las", a);
    s.add("b.las", a);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100"});
    EXPECT_EQ(r.status, 255);
    const std::string expected = survey_block("list.txt", (6.0e9 * 20 + 227) / 1e6) +
                                 summary_block(6000000000ull, 0, 50, 0, 50);
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_NE(r.out.find(processing_line(3000000000u, "a.las", 1, 2)), std::string::npos);
}

// Conservation: a seeded random survey, tiled with a buffer and a snapped
// grid; every tile must hold exactly the records that the tiling rules send
// to it, in input order, and its header must agree with them.
TEST(Conservation, EveryRecordLandsExactlyWhereTheRulesSendIt) {
    const double ts = 50, b = 7, res = 0.5;
    Survey s;
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<LasFile> inputs;
    for (int f = 0; f < 3; ++f) {
        LasFile in;
        in.format = 1;
        in.offset[0] = 5000;
        in.offset[1] = 7000;
        const double x0 = 5000 + 120 * f, y0 = 7000 + 40 * f;
        for (int k = 0; k < 1500; ++k) {
            // Some points on exact tile-edge multiples of the grid.
            const double x = k % 50 == 0 ? x0 + 50 * (k % 3) : x0 + 150 * next();
            const double y = y0 + 130 * next();
            in.add(x, y, 100 * next(), static_cast<uint8_t>(1 + k % 6), 5);
        }
        inputs.push_back(in);
        s.add("in" + std::to_string(f) + ".las", in);
    }
    s.write_list();
    const RunResult r = s.run({"list.txt", "c_", "50", "-b", "7", "-r", "0.5"});
    ASSERT_EQ(r.status, 0) << r.out;

    // The grid, from the merged header extents.
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    for (const auto &in : inputs) {
        const LAS12Header h = make_header(in);
        min_x = std::fmin(min_x, h.MinX);
        min_y = std::fmin(min_y, h.MinY);
        max_x = std::fmax(max_x, h.MaxX);
        max_y = std::fmax(max_y, h.MaxY);
    }
    const double XMin = std::floor((min_x - b) / res) * res;
    const double YMin = std::floor((min_y - b) / res) * res;
    const double XMax = (std::floor((max_x + b) / res) + 1) * res;
    const double YMax = (std::floor((max_y + b) / res) + 1) * res;
    const auto rows = static_cast<unsigned>(std::ceil((YMax - YMin) / ts));
    const auto cols = static_cast<unsigned>(std::ceil((XMax - XMin) / ts));
    const int width = static_cast<int>(std::to_string(std::max(rows, cols)).size());

    std::map<std::pair<unsigned, unsigned>, std::vector<Bytes>> expected;
    const double bb = b / ts;
    for (const auto &in : inputs) {
        const LAS12Header h = make_header(in);
        for (const Point &p : in.points) {
            const double x = p.X * h.XScaleFactor + h.XOffset;
            const double y = p.Y * h.YScaleFactor + h.YOffset;
            const double id = (y - YMin) / ts, jd = (x - XMin) / ts;
            unsigned i = static_cast<unsigned>(std::floor(id));
            unsigned j = static_cast<unsigned>(std::floor(jd));
            if (i == rows) i = rows - 1;
            if (j == cols) j = cols - 1;
            const bool e = j < cols - 1 && (j + 1) - jd < bb, w = j != 0 && jd - j < bb;
            const bool n = i < rows - 1 && (i + 1) - id < bb, so = i != 0 && id - i < bb;
            const Bytes rec = point_bytes(in, p);
            std::vector<std::pair<unsigned, unsigned>> to{{i, j}};
            if (e) to.push_back({i, j + 1});
            if (w) to.push_back({i, j - 1});
            if (n) to.push_back({i + 1, j});
            if (so) to.push_back({i - 1, j});
            if (e && n) to.push_back({i + 1, j + 1});
            if (w && n) to.push_back({i + 1, j - 1});
            if (e && so) to.push_back({i - 1, j + 1});
            if (w && so) to.push_back({i - 1, j - 1});
            for (const auto &t : to) expected[t].push_back(rec);
        }
    }

    size_t tiles_seen = 0;
    for (unsigned i = 0; i < rows; ++i) {
        for (unsigned j = 0; j < cols; ++j) {
            const std::string name = format("c_R%0*uC%0*u.las", width, i + 1, width, j + 1);
            const auto want = expected.find({i, j});
            if (want == expected.end()) {
                EXPECT_FALSE(r.files.count(name)) << name << " should not exist";
                continue;
            }
            ++tiles_seen;
            ASSERT_TRUE(r.files.count(name)) << name;
            const ParsedLas t = parse_las(r.files.at(name));
            EXPECT_EQ(t.records, want->second) << name;
            EXPECT_EQ(t.file_size, t.header.OffsetToData + t.records.size() * 28) << name;
            EXPECT_EQ(+t.header.NumberOfPointReturns, want->second.size()) << name;
            double lo = 1e300, hi = -1e300;
            for (const Bytes &rec : t.records) {
                lo = std::min(lo, real_x(t.header, rec));
                hi = std::max(hi, real_x(t.header, rec));
            }
            EXPECT_EQ(+t.header.MinX, lo) << name;
            EXPECT_EQ(+t.header.MaxX, hi) << name;
            // Without the copies, a tile holds the records inside its square.
            for (const Bytes &rec : t.records) {
                EXPECT_GE(real_x(t.header, rec), XMin + j * ts - b) << name;
                EXPECT_LE(real_x(t.header, rec), XMin + (j + 1) * ts + b) << name;
            }
        }
    }
    EXPECT_GT(tiles_seen, 4u);
}

}  // namespace

namespace {

TEST(TilingInformation, LargeGridReportsTheFullProductOfItsCounts) {
    // Two small inputs at opposite corners of a 300 x 300 grid of tiles of 1.
    Survey s;
    s.add("sw.las", points_file({{0, 0, 1}, {0.5, 0.5, 1}}));
    s.add("ne.las", points_file({{299.5, 299.5, 1}, {300, 300, 1}}));
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(tiling_block(0, 0, 300, 300, 300, 300)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# of Tiles                                90000\n"), std::string::npos);
    EXPECT_TRUE(r.files.count("t_R001C001.las"));
    EXPECT_TRUE(r.files.count("t_R300C300.las"));
}

}  // namespace
