// Failures of the tiling phases that a whole run cannot arrange: an input
// that goes away or shrinks between passes, a tile file that cannot be
// appended to or whose header cannot be rewritten. Each phase function runs
// in a child process that ends as the program's main ends it, with the status
// the phase returns, so that what it printed and the message come back
// together on standard output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Kavelin.h"
#include "kavelin_run.h"

using namespace fixture;

namespace {

// Two points at (1, 1) and (3, 2).
LasFile small_las() {
    LasFile f;
    f.add(1, 1, 10);
    f.add(3, 2, 11);
    return f;
}

// The grid of one tile that the survey lays over small_las with tile size 10.
const TileGrid kOneTile{1, 1, 1.0, 1.0, 3.0, 2.0};

// Runs `body` in a child whose working directory is `dir`, with the list
// file list.txt read; the child ends with the status the body returns.
RunResult in_dir(const TempDir &dir, const std::function<RunStatus(const SurveyInputs &)> &body) {
    return run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        SurveyInputs list;
        if (read_list_file("list.txt", &list).failed()) _exit(97);
        exit(end_run(body(list)));
    });
}

// The statistics of tile (row, col) in `tiles`, reached now.
TileEntry &reached(TileInfoMap &tiles, uint16_t row, uint16_t col) {
    TileEntry *t = nullptr;
    if (reach_tile(tiles, row, col, &t).failed()) _exit(96);
    return *t;
}

// Distributes the list over kOneTile with the tiles named t_R1C1.las.
RunStatus distribute(const SurveyInputs &list, uint16_t filecount,
                     const std::function<void(TileInfoMap &)> &before = nullptr) {
    const TileNames names = build_tile_names(&kOneTile, "t_");
    TileInfoMap stats;
    if (before) before(stats);
    // Inputs of LAS 1.2 format 0 with the fixture writer's scale 0.01 and offset 0.
    const SurveyResult survey{filecount, 5, 0, {0.01, 0.01, 0.01, 0.0, 0.0, 0.0}};
    DistributionJob job;
    job.inputs = &list;
    job.survey = &survey;
    job.grid = &kOneTile;
    job.tile_size = 10.0;
    job.files = &names;
    job.held = &stats;
    job.threads = distribution_threads();
    return distribute_points(job).status;
}

std::string progress(unsigned returns, const std::string &file, unsigned n, unsigned count) {
    char text[256];
    snprintf(text, sizeof text, "\rProcessing %u returns in file %s (%u / %u)\n", returns,
             file.c_str(), n, count);
    return text;
}

// ---- An input that cannot be read again in a later pass -------------------------

struct LaterPass {
    const char *label;
    std::string list;
    std::function<void(const TempDir &)> setup;  // besides a.las
    std::function<RunStatus(const SurveyInputs &)> pass;
    std::string out;
};

class InputGoneInLaterPass : public ::testing::TestWithParam<LaterPass> {};

TEST_P(InputGoneInLaterPass, IsReportedAndEndsTheRun) {
    const LaterPass &c = GetParam();
    TempDir dir;
    write_las(dir / "a.las", small_las());
    write_text(dir / "list.txt", c.list);
    if (c.setup) c.setup(dir);
    const RunResult r = in_dir(dir, c.pass);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
}

void write_short(const TempDir &dir) {
    Bytes b = las_bytes(small_las());
    b.resize(100);
    write_file(dir / "short.las", b);
}

// An input whose OffsetToData (400) lies beyond its end (300 bytes).
void write_cut_before_points(const TempDir &dir) {
    LasFile f;
    f.offset_to_data = 400;
    f.claimed_points = 0;
    f.extent = std::vector<double>{1, 3, 1, 2, 10, 10};
    Bytes b = las_bytes(f);
    b.resize(300);
    write_file(dir / "cut.las", b);
}

RunStatus span_check(const SurveyInputs &list) {
    return check_number_tiles_per_las(list, 10.0, &kOneTile, 0.0);
}
RunStatus scale_check(const SurveyInputs &list) {
    return check_scale_and_offset_consistency(list);
}
RunStatus merge(const SurveyInputs &list) {
    LAS12Header merged;
    uint64_t total = 0;
    return check_output_header(list, &merged, &total);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, InputGoneInLaterPass,
    ::testing::Values(
        LaterPass{"span_check_missing_input", "a.las\nmissing.las\n", nullptr, span_check,
                  "a.las:  1 tile\n"
                  "\nCannot open missing.las for checking # of tiles it requires\n"},
        LaterPass{"span_check_short_input", "short.las\n", write_short, span_check,
                  "\nCannot read the 227-byte header of short.las\n"},
        LaterPass{"scale_check_missing_input", "a.las gone.las\n", nullptr, scale_check,
                  "\nCannot open gone.las for reading\n"},
        LaterPass{"scale_check_short_input", "a.las short.las\n", write_short, scale_check,
                  "\nCannot read the 227-byte header of short.las\n"},
        LaterPass{"merge_missing_input", "a.las\ngone.las\n", nullptr, merge,
                  "\nCannot open gone.las for reading\n"},
        LaterPass{"distribution_missing_first_input", "gone.las\n", nullptr,
                  [](const SurveyInputs &list) { return distribute(list, 1); },
                  "\nCannot open gone.las for point distribution to tiles\n"},
        LaterPass{"distribution_missing_second_input", "a.las\ngone.las\n", nullptr,
                  [](const SurveyInputs &list) { return distribute(list, 2); },
                  progress(2, "a.las", 1, 2) + "Distributed to\nt_R1C1.las ( 2 returns )\n\n" +
                      "\nCannot open gone.las for point distribution to tiles\n"},
        LaterPass{"distribution_short_input", "short.las\n", write_short,
                  [](const SurveyInputs &list) { return distribute(list, 1); },
                  "\nCannot read the 227-byte header of short.las\n"},
        LaterPass{"distribution_input_cut_before_its_points", "cut.las\n", write_cut_before_points,
                  [](const SurveyInputs &list) { return distribute(list, 1); },
                  progress(0, "cut.las", 1, 1) +
                      "\nFile cut.las ends before its point data at byte 400\n"}),
    [](const ::testing::TestParamInfo<LaterPass> &info) { return std::string(info.param.label); });

TEST(InputGoneInLaterPass, EarlierInputsRecordsStayInTheirTile) {
    TempDir dir;
    const LasFile a = small_las();
    write_las(dir / "a.las", a);
    write_text(dir / "list.txt", "a.las\ngone.las\n");
    const RunResult r = in_dir(dir, [](const SurveyInputs &list) { return distribute(list, 2); });
    EXPECT_EQ(r.status, 255);
    const ParsedLas tile = parse_las(read_file(dir / "t_R1C1.las"));
    ASSERT_EQ(tile.records.size(), 2u);
    EXPECT_EQ(tile.records[0], point_bytes(a, a.points[0]));
    EXPECT_EQ(tile.records[1], point_bytes(a, a.points[1]));
}

// ---- Tile files during the distribution --------------------------------------------

TEST(TileAppend, PathThatIsADirectoryIsRefused) {
    TempDir dir;
    write_las(dir / "a.las", small_las());
    write_text(dir / "list.txt", "a.las\n");
    ASSERT_EQ(mkdir((dir / "t_R1C1.las").c_str(), 0755), 0);
    // An earlier input has put points in the tile, so it is appended to.
    const RunResult r = in_dir(dir, [](const SurveyInputs &list) {
        return distribute(list, 1,
                          [](TileInfoMap &tiles) { reached(tiles, 0, 0).stats.records = 1; });
    });
    EXPECT_EQ(r.out,
              progress(2, "a.las", 1, 1) + "Failed to open file t_R1C1.las in append mode\n");
    EXPECT_EQ(r.status, 255);
}

TEST(TileAppend, PointCountPast32BitsIsRefusedBeforeTheRecordIsWritten) {
    TempDir dir;
    write_las(dir / "a.las", small_las());
    write_text(dir / "list.txt", "a.las\n");
    const Bytes held = las_bytes(small_las());
    write_file(dir / "t_R1C1.las", held);
    const RunResult r = in_dir(dir, [](const SurveyInputs &list) {
        return distribute(
            list, 1, [](TileInfoMap &tiles) { reached(tiles, 0, 0).stats.records = UINT32_MAX; });
    });
    EXPECT_EQ(r.out, progress(2, "a.las", 1, 1) +
                         "\nTile file t_R1C1.las would hold more than 4294967295 point records\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(read_file(dir / "t_R1C1.las") == held) << "a record was appended all the same";
}

// ---- Tile headers at finalization --------------------------------------------------

// A grid of 1 by 2 tiles; t_R1C1.las is a sound tile file, t_R1C2.las the
// faulty one. Both tiles hold points.
struct HeaderFault {
    const char *label;
    std::function<void(const TempDir &)> make_second;
    std::string out;
};

// In a child process: the final headers of the first `cols` tiles of the
// first row of `names`, each said to hold two records, written on `threads`
// threads; the process ends with the run's status.
[[noreturn]] void finalize_tiles_of_two_records(const TileNames &names, uint16_t cols,
                                                unsigned threads) {
    TileInfoMap stats;
    for (uint16_t c = 0; c < cols; ++c) {
        TileStats &t = reached(stats, 0, c).stats;
        t.records = 2;
        t.returns[1] = 2;
        t.low = XYPair{1, 1};
        t.high = XYPair{3, 2};
        t.Zmin = 10;
        t.Zmax = 11;
    }
    LAS14Header last{};
    last.base = make_header(small_las());
    exit(end_run(finalize_tile_headers(names, stats, last, layout_of_type_code(5), ListInputs{},
                                       nullptr, threads)));
}

class TileHeaderFault : public ::testing::TestWithParam<HeaderFault> {};

TEST_P(TileHeaderFault, NamesTheTileAndEnds) {
    const HeaderFault &c = GetParam();
    TempDir dir;
    write_las(dir / "t_R1C1.las", small_las());
    if (c.make_second) c.make_second(dir);
    const RunResult r = run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        const TileGrid grid{1, 2, 0.0, 0.0, 20.0, 10.0};
        finalize_tiles_of_two_records(build_tile_names(&grid, "t_"), 2, 1);
    });
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 255);
    // The tile before the faulty one has its final header.
    const ParsedLas first = parse_las(read_file(dir / "t_R1C1.las"));
    EXPECT_EQ(memcmp(first.header.GeneratingSoftware, "Vostrel_LiDAR Utilities", 24), 0);
}

// Headers written by several threads: the run names the first faulty tile in
// the order of the tiles, as one thread does, and every tile before it has its
// final header.
TEST(TileHeaderFaults, OnThreadsNameTheFirstInTheTilesOrder) {
    constexpr uint16_t kCols = 600;
    constexpr uint16_t kFirstFaulty = 300;  // a column index, from 0
    TempDir dir;
    const TileGrid grid{1, kCols, 0.0, 0.0, 20.0 * kCols, 10.0};
    const TileNames names = build_tile_names(&grid, "t_");
    const LasFile tile = small_las();
    for (uint16_t c = 0; c < kCols; ++c) {
        if (c != kFirstFaulty && c != kFirstFaulty + 100) write_las(dir / names.name(0, c), tile);
    }
    const RunResult r = run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) _exit(98);
        finalize_tiles_of_two_records(names, kCols, 8);
    });
    EXPECT_EQ(r.out, "\nFailed to open tile file " + names.name(0, kFirstFaulty) +
                         " to write its header\n");
    EXPECT_EQ(r.status, 255);
    for (uint16_t c = 0; c < kFirstFaulty; ++c) {
        const ParsedLas before = parse_las(read_file(dir / names.name(0, c)));
        ASSERT_EQ(memcmp(before.header.GeneratingSoftware, "Vostrel_LiDAR Utilities", 24), 0)
            << names.name(0, c);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Finalization, TileHeaderFault,
    ::testing::Values(HeaderFault{"tile_file_missing", nullptr,
                                  "\nFailed to open tile file t_R1C2.las to write its header\n"},
                      HeaderFault{"tile_file_is_a_directory",
                                  [](const TempDir &dir) {
                                      ASSERT_EQ(mkdir((dir / "t_R1C2.las").c_str(), 0755), 0);
                                  },
                                  "\nFailed to open tile file t_R1C2.las to write its header\n"},
                      HeaderFault{
                          "tile_file_shorter_than_a_header",
                          [](const TempDir &dir) { write_file(dir / "t_R1C2.las", Bytes(100, 0)); },
                          "\nFailed to read the header of tile file t_R1C2.las\n"},
                      HeaderFault{"tile_file_on_a_full_device",
                                  [](const TempDir &dir) {
                                      ASSERT_EQ(symlink("/dev/full", (dir / "t_R1C2.las").c_str()),
                                                0);
                                  },
                                  "\nFailed to write the header of tile file t_R1C2.las\n"}),
    [](const ::testing::TestParamInfo<HeaderFault> &info) {
        return std::string(info.param.label);
    });

}  // namespace
