// Grids far larger than the survey: two small inputs at opposite corners of
// the largest grid, a corridor of inputs along a diagonal. The run's memory
// and output must follow the records and the tiles they reach, never the
// grid's empty area.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "sanitizers.h"
#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// Peak resident memory allowed to a run on a sparse grid. The sanitizers'
// shadow memory and quarantine make any run larger, so their ceiling is
// looser; it still lies far below what per-cell state of a 65535 x 65535
// grid would take (tens of gigabytes).
constexpr long kPeakRssKib = kSanitized ? 512 * 1024 : 64 * 1024;
// Without sanitizers the run also gets an address space limit, so that a
// regression fails at once instead of exhausting the machine.
constexpr unsigned long kAddressSpace = kSanitized ? 0 : 1024ul << 20;

// Two inputs at the south-west and north-east corners of a grid of 65535 x
// 65535 tiles of size 1, with or without a buffer of 0.25: the merged
// extent runs from 0.25 to 65534.75, or from 0 to 65535 once widened.
struct Corners {
    Survey survey;
    LasFile a;
    LasFile b;
    Corners() {
        a.add(0.25, 0.25, 1);
        a.add(0.30, 0.35, 2, 2, 2);
        a.add(0.60, 0.40, 3);
        b.add(65533.90, 65533.85, 4);
        b.add(65534.40, 65534.75, 5);
        b.add(65534.75, 65534.70, 6);
        survey.add("a.las", a);
        survey.add("b.las", b);
        survey.write_list();
    }
};

std::string corner_run_head(bool buffered) {
    const double lo = buffered ? 0.0 : 0.25;
    const double hi = buffered ? 65535.0 : 65534.75;
    return survey_block("list.txt", (6 * 20 + 227) / 1e6) +
           summary_block(6, 0.25, 65534.75, 0.25, 65534.75) +
           tiling_block(lo, lo, hi, hi, 65535, 65535);
}

std::vector<std::string> las_files(const RunResult &r) {
    std::vector<std::string> names;
    for (const auto &[name, bytes] : r.files) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".las") == 0) names.push_back(name);
    }
    return names;
}

class LargestGrid : public ::testing::TestWithParam<bool> {};

TEST_P(LargestGrid, TilesTwoCornersInLittleMemory) {
    const bool buffered = GetParam();
    Corners c;
    std::vector<std::string> args = {"list.txt", "t_", "1"};
    if (buffered) args.insert(args.end(), {"-b", "0.25"});
    const RunResult r = run_kavelin(args, c.survey.dir.path(), kAddressSpace);
    ASSERT_EQ(r.status, 0) << r.out;

    const TilingRun run = tiling_run(c.survey.dir.path(), args);
    const std::optional<ModelRun> model = model_run(run);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(mask_elapsed(r.out), corner_run_head(buffered) + "\nTiles per laser file ...\n" +
                                       model->span_report + "\n" + model->distribution +
                                       end_block());
    // With the buffer, b.las's first point lies within 0.25 of its tile's
    // east and north edges, and goes to three more tiles.
    EXPECT_EQ(model->tiles.size(), buffered ? 5u : 3u);
    std::vector<std::string> expected = {"a.las", "b.las"};
    for (const auto &[name, bytes] : model->tiles) {
        expected.push_back(name);
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_TRUE(r.files.at(name) == bytes) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(las_files(r), expected);
    EXPECT_LE(r.peak_rss_kib, kPeakRssKib);
}

INSTANTIATE_TEST_SUITE_P(Sparse, LargestGrid, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "with_buffer" : "without_buffer");
                         });

// The tile index must hold every cell: a grid whose polygon shapefile would
// pass 4294967295 bytes (100 bytes of header, 136 per five-vertex polygon)
// is refused before any tile file is written or replaced.
std::string index_refusal(unsigned rows, unsigned cols) {
    const unsigned long long cells = 1ull * rows * cols;
    return format(
        "\nThe tile index of a grid of %u rows and %u columns (%llu tiles) would need a "
        "shapefile of %llu bytes, beyond the 4294967295 bytes a shapefile can hold (at most "
        "31580641 tiles); choose a larger tile size or leave out -s\n",
        rows, cols, cells, 100 + 136 * cells);
}

TEST(Sparse, IndexOfTheLargestGridIsRefusedBeforeAnyTile) {
    Corners c;
    const Bytes stale = las_bytes(c.a);
    write_file(c.survey.dir / "t_R00001C00001.las", stale);
    const RunResult r = run_kavelin({"list.txt", "t_", "1", "-b", "0.25", "-s"},
                                    c.survey.dir.path(), kAddressSpace);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, corner_run_head(true) + index_refusal(65535, 65535));
    EXPECT_EQ(las_files(r), (std::vector<std::string>{"a.las", "b.las", "t_R00001C00001.las"}));
    EXPECT_TRUE(r.files.at("t_R00001C00001.las") == stale) << "the file was replaced";
    for (const auto &[name, bytes] : r.files)
        EXPECT_EQ(name.find("_Tile"), std::string::npos) << name << " was written";
    EXPECT_LE(r.peak_rss_kib, kPeakRssKib);
}

// 31580641 polygons make a shapefile of 4294967276 bytes, the most that
// fits; one more row of 5620 passes the limit.
struct IndexSize {
    uint16_t rows;
    uint16_t cols;
    bool fits;
};

class IndexSizeLimit : public ::testing::TestWithParam<IndexSize> {};

TEST_P(IndexSizeLimit, IsTheShapefilesLimit) {
    const IndexSize c = GetParam();
    const ::TileGrid grid{c.rows, c.cols, 0.0, 0.0, 1.0 * c.cols, 1.0 * c.rows};
    const RunStatus s = check_index_size(&grid);
    EXPECT_EQ(s.status(), c.fits ? 0 : -1);
    EXPECT_EQ(s.message(), c.fits ? "" : index_refusal(c.rows, c.cols));
}

INSTANTIATE_TEST_SUITE_P(Sparse, IndexSizeLimit,
                         ::testing::Values(IndexSize{1, 1, true}, IndexSize{481, 65535, true},
                                           IndexSize{5619, 5620, true},
                                           IndexSize{482, 65535, false},
                                           IndexSize{5620, 5620, false},
                                           IndexSize{65535, 65535, false}),
                         [](const ::testing::TestParamInfo<IndexSize> &info) {
                             return format("%u_by_%u", info.param.rows, info.param.cols);
                         });

// A tile name that is another name of an input is refused on the largest
// grid too, before anything is written, though no name is tested per cell.
struct Clash {
    const char *label;
    const char *prefix;
    const char *tile;  // the tile name made to be the input
    bool hard_link;
};

void PrintTo(const Clash &c, std::ostream *os) {
    *os << c.label;
}

class LargestGridNameClash : public ::testing::TestWithParam<Clash> {};

TEST_P(LargestGridNameClash, IsRefused) {
    const Clash &c = GetParam();
    Corners corners;
    const std::string dir = corners.survey.dir.path();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    const std::string target = dir + "/b.las";
    const std::string link = dir + "/" + c.tile;
    ASSERT_EQ(c.hard_link ? ::link(target.c_str(), link.c_str()) : symlink("b.las", link.c_str()),
              0);
    const Bytes before = read_file(target);
    const RunResult r = run_kavelin({"list.txt", c.prefix, "1"}, dir, kAddressSpace);
    EXPECT_EQ(r.status, 255);
    const std::string name = std::string(c.prefix) + "R65535C65535.las";
    EXPECT_EQ(r.out, corner_run_head(false) + "\nOutput file " + name +
                         " is the input file b.las; choose another tile prefix\n");
    EXPECT_TRUE(read_file(target) == before);
    EXPECT_EQ(las_files(r).size(), c.hard_link ? 3u : 2u) << "a tile was written";
    EXPECT_LE(r.peak_rss_kib, kPeakRssKib);
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, LargestGridNameClash,
    ::testing::Values(Clash{"hard_link", "t_", "t_R65535C65535.las", true},
                      Clash{"symbolic_link", "t_", "t_R65535C65535.las", false},
                      Clash{"hard_link_through_another_spelling", "sub/../t_", "t_R65535C65535.las",
                            true}),
    [](const ::testing::TestParamInfo<Clash> &info) { return std::string(info.param.label); });

// A run that succeeded prints, from its span report on, and leaves (the
// files named by `prefix`) what the model of the rules gives, and its tiles
// hold every record as the rules place it.
void expect_model_run(const RunResult &r, const TilingRun &run, const std::string &prefix) {
    const std::optional<ModelRun> model = model_run(run);
    ASSERT_TRUE(model.has_value());
    const std::string out = mask_elapsed(r.out);
    const std::string tiles_head = "\nTiles per laser file ...\n";
    const size_t from = out.find(tiles_head);
    ASSERT_NE(from, std::string::npos) << out;
    EXPECT_EQ(out.substr(from),
              tiles_head + model->span_report + "\n" + model->distribution + end_block());
    size_t tiles = 0;
    for (const auto &[name, bytes] : r.files) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        ++tiles;
        ASSERT_TRUE(model->tiles.count(name)) << name << " should not exist";
        EXPECT_TRUE(bytes == model->tiles.at(name)) << name;
    }
    EXPECT_EQ(tiles, model->tiles.size());
    EXPECT_EQ(check_run(run, true), Findings{});
}

// A corridor survey: inputs along a diagonal of a grid that is mostly empty
// (a stray input far to the north-east makes it some 60000 tiles wide),
// some overlapping the next ones so that later inputs append to earlier
// tiles, one understating its extent so that some of its records lie outside
// its span. The run must print and leave what the model of the rules gives.
struct CorridorCase {
    const char *label;
    std::vector<std::string> switches;
};

void PrintTo(const CorridorCase &c, std::ostream *os) {
    *os << c.label;
}

class Corridor : public ::testing::TestWithParam<CorridorCase> {};

TEST_P(Corridor, TilesAndReportFollowTheRules) {
    constexpr int kInputs = 120;
    Survey s;
    for (int k = 0; k < kInputs; ++k) {
        // Blocks of 14 x 14 every 30 along the diagonal; every fifth one
        // reaches 35, over the next block's tiles. The last input lies
        // 300 km away.
        const double far = k == kInputs - 1 ? 300000.0 : 0.0;
        const double x0 = 1000.0 + 30.0 * k + far;
        const double y0 = 2000.0 + 30.0 * k + far;
        const double reach = k % 5 == 4 ? 35.0 : 14.0;
        LasFile f;
        for (int p = 0; p < 25; ++p) {
            const double u = (p * 37 % 25) / 24.0;
            const double v = (p * 11 % 25) / 24.0;
            f.add(x0 + u * reach, y0 + v * reach, p, static_cast<uint8_t>(1 + p % 6),
                  static_cast<uint8_t>(1 + p % 6));
        }
        if (k == 57) {
            // The header claims only the first corner of the block.
            f.extent = std::vector<double>{x0, x0 + 1, y0, y0 + 1, 0, 24};
        }
        s.add(format("strip_%03d.las", k), f);
    }
    s.write_list();
    std::vector<std::string> args = {"list.txt", "c_", "5"};
    args.insert(args.end(), GetParam().switches.begin(), GetParam().switches.end());
    const RunResult r = run_kavelin(args, s.dir.path(), kAddressSpace);
    ASSERT_EQ(r.status, 0) << r.out;

    expect_model_run(r, tiling_run(s.dir.path(), args), "c_");
    EXPECT_LE(r.peak_rss_kib, kPeakRssKib);
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, Corridor,
    ::testing::Values(CorridorCase{"plain", {}}, CorridorCase{"buffered", {"-b", "2.5"}},
                      CorridorCase{"buffered_and_snapped", {"-r", "0.5", "-b", "1.25"}}),
    [](const ::testing::TestParamInfo<CorridorCase> &info) {
        return std::string(info.param.label);
    });

// One input whose own span is most of a huge grid (-x takes an input of any
// span): a flight line along the diagonal of its block, its records in an
// order that jumps among its tiles. The run opens only the tiles that
// records reach, at most a bounded number at once (the oldest closed and
// later appended to), and prints and leaves what the model of the rules
// gives, within the address space limit of a sparse run and a limit of open
// files far below its span's tiles.
struct WideSpanCase {
    const char *label;
    double side;  // of the block, in metres, tiles of 10
    int points;   // along its diagonal
    int stride;   // the order of the records: point k is the (k * stride % points)th
    std::vector<std::string> switches;
};

void PrintTo(const WideSpanCase &c, std::ostream *os) {
    *os << c.label;
}

class WideSpan : public ::testing::TestWithParam<WideSpanCase> {};

TEST_P(WideSpan, OpensOnlyTheTilesItsRecordsReach) {
    const WideSpanCase &c = GetParam();
    Survey s;
    LasFile f;
    for (int k = 0; k < c.points; ++k) {
        const int at = static_cast<int>(static_cast<int64_t>(k) * c.stride % c.points);
        const double d = (at + 0.5) * c.side / c.points;
        f.add(1000.0 + d, 2000.0 + d, k % 50, static_cast<uint8_t>(1 + k % 3),
              static_cast<uint8_t>(3));
    }
    // The block's corners, so that the header spans the whole block.
    f.add(1000.0, 2000.0, 1);
    f.add(1000.0 + c.side - 0.01, 2000.0 + c.side - 0.01, 2);
    s.add("line.las", f);
    s.write_list();
    std::vector<std::string> args = {"list.txt", "w_", "10", "-x"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // The run may hold 2048 files open, far fewer than its span's tiles.
    RunResult r;
    static_cast<ChildRun &>(r) = run_child(
        [&] {
            const struct rlimit files = {2048, 2048};
            if (setrlimit(RLIMIT_NOFILE, &files) != 0 || chdir(s.dir.path().c_str()) != 0) _exit(3);
            std::vector<char *> argv{const_cast<char *>("Kavelin")};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kavelin_path().c_str(), argv.data());
            _exit(4);
        },
        {.address_space_limit = kAddressSpace});
    ASSERT_EQ(r.status, 0) << r.out;
    r.files = list_files(s.dir.path());

    expect_model_run(r, tiling_run(s.dir.path(), args), "w_");
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, WideSpan,
    ::testing::Values(
        // 1200 x 1200 tiles, more tiles reached than are open at once, in
        // an order that comes back to tiles closed before.
        WideSpanCase{"a_million_tiles", 12000, 3000, 1009, {}},
        WideSpanCase{"a_million_tiles_buffered", 12000, 3000, 1009, {"-b", "0.5"}},
        // 40 x 40 tiles, every one reached, the records jumping among them.
        WideSpanCase{"sixteen_hundred_tiles_all_reached", 400, 20000, 7919, {"-b", "1"}}),
    [](const ::testing::TestParamInfo<WideSpanCase> &info) {
        return std::string(info.param.label);
    });

}  // namespace
