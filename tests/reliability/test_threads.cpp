// The distribution on 1 to 16 threads (KAVELIN_THREADS): surveys of several
// inputs over many tiles, with buffers, headers that lie, inputs of many read
// blocks (flown in lines, so that a tile receives long runs of records, or in
// strips across many tiles), records and buffer copies outside their input's
// span, inputs that end early, a tile at its record limit, records in any
// order and tile files that exist before the run (a rerun into the folder
// of a run before). Every thread count must print the same (the elapsed
// time aside), end with the same status and leave the same files, and what it
// leaves must pass the tile checks. A tile that cannot be written must be
// reported the same way whatever the count, and leave sound tiles. Peak
// memory stays within its ceiling and does not grow with the survey.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "kavelin_run.h"
#include "sanitizers.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 300;

// One thread; two (the record loop and one helper, which reads and
// writes); three (two helpers and the loop); more. The sanitizers' builds,
// many times slower, look for faults rather than for the counts in between.
const std::vector<unsigned> kThreadCounts =
    kSanitized ? std::vector<unsigned>{1, 2, 3, 16} : std::vector<unsigned>{1, 2, 3, 4, 8, 16};

// A small deterministic generator, so that every thread count sees the same
// survey.
struct Rng {
    uint64_t state;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    }
    double uniform(double low, double high) {
        return low + (high - low) * static_cast<double>(next() % 1000000) / 1000000.0;
    }
};

// `n` points of format 1 over [x0, x0 + w) x [y0, y0 + h), in rows from the
// south: each tenth of the height is filled before the next one, as a
// scanner's strips would be. Records are all different (intensity, GPS time).
LasFile strips(uint64_t seed, size_t n, double x0, double y0, double w, double h) {
    Rng rng{seed};
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    f.vlr_count = 1;
    for (size_t k = 0; k < n; ++k) {
        const double band = static_cast<double>(k * 10 / n);
        const double x = rng.uniform(x0, x0 + w);
        const double y = rng.uniform(y0 + band * h / 10, y0 + (band + 1) * h / 10);
        Point &p = f.add(x, y, rng.uniform(100, 200), static_cast<uint8_t>(1 + k % 4), 4);
        p.Intensity = static_cast<uint16_t>(k);
        p.GPSTime = static_cast<double>(k) * 0.001;
    }
    return f;
}

// `n` points of `format` over [x0, x0 + w) x [y0, y0 + h) flown in
// north-south lines `width` wide, alternately northwards and southwards, as
// a survey is flown: a tile receives its records in long stretches, many
// read blocks in a row.
LasFile flight_lines(uint64_t seed, size_t n, uint8_t format, double x0, double y0, double w,
                     double h, double width) {
    Rng rng{seed};
    LasFile f;
    f.format = format;
    const size_t lines = static_cast<size_t>(w / width);
    const size_t per_line = (n + lines - 1) / lines;
    for (size_t k = 0; k < n; ++k) {
        const size_t line = k / per_line;
        const double along = static_cast<double>(k % per_line) / static_cast<double>(per_line);
        const double y = y0 + (line % 2 == 0 ? along : 1.0 - along) * (h - 0.01);
        const double x = x0 + static_cast<double>(line) * width + rng.uniform(0, width);
        Point &p = f.add(x, y, rng.uniform(100, 200), static_cast<uint8_t>(1 + k % 5), 5);
        p.Intensity = static_cast<uint16_t>(k);
        p.GPSTime = static_cast<double>(k) * 0.001;
    }
    return f;
}

// The records of `f` in an order shuffled from `seed`: consecutive records
// fall in any tile of the input's span.
LasFile shuffled(LasFile f, uint64_t seed) {
    Rng rng{seed};
    for (size_t k = f.points.size(); k > 1; --k)
        std::swap(f.points[k - 1], f.points[rng.next() % k]);
    return f;
}

struct ThreadCase {
    const char *label;
    std::function<void(const TempDir &)> setup;  // inputs, list.txt and any files before the run
    std::vector<std::string> args;
    int status;
};

void write_list(const TempDir &dir, const std::vector<std::string> &names) {
    std::string text;
    for (const auto &n : names) text += n + "\n";
    write_text(dir / "list.txt", text);
}

// Four inputs of `n` records over adjacent blocks of 600 m that overlap by
// 100 m; the first one's header claims a larger extent than its records, so
// some of its span's tiles stay empty.
void four_blocks(const TempDir &dir, size_t n = 45000) {
    std::vector<std::string> names;
    for (int k = 0; k < 4; ++k) {
        LasFile f = strips(100 + k, n, (k % 2) * 500.0, (k / 2) * 500.0, 600, 600);
        if (k == 0) f.extent = std::vector<double>{-100, 600, -100, 600, 0, 300};
        const std::string name = format("block%d.las", k);
        write_las(dir / name, f);
        names.push_back(name);
    }
    write_list(dir, names);
}

// Files named as tiles before the run: tiles that are reached are replaced,
// an empty tile of a span is deleted.
void old_tiles(const TempDir &dir) {
    for (const char *name : {"t_R03C03.las", "t_R08C09.las", "t_R01C01.las", "t_R14C14.las"})
        write_file(dir / name, Bytes(300000, 0x5A));
}

// The tile names of the first rows x cols tiles of a grid whose names
// have `digits` digits, taken by files larger than any tile the run writes,
// as a run before with more records would have left them: reached tiles
// start afresh, the span's empty tiles are deleted.
void previous_tiles(const TempDir &dir, int digits, unsigned rows, unsigned cols, size_t bytes) {
    for (unsigned r = 1; r <= rows; ++r) {
        for (unsigned c = 1; c <= cols; ++c)
            write_file(dir / format("t_R%0*uC%0*u.las", digits, r, digits, c),
                       Bytes(bytes, static_cast<uint8_t>(r * c)));
    }
}

// A survey whose middle input's header gives a small extent while its
// records spread over the whole grid of 16 x 8 tiles (more tiles than are
// kept open outside a span), and whose last input claims fewer records
// than it holds.
void lying_headers(const TempDir &dir) {
    write_las(dir / "west.las", strips(7, 20000, 0, 0, 400, 400));
    LasFile wide = strips(8, 45000, 0, 0, 800, 400);
    wide.extent = std::vector<double>{350, 450, 150, 250, 100, 200};
    write_las(dir / "wide.las", wide);
    LasFile east = strips(9, 20000, 400, 0, 400, 400);
    east.claimed_points = 15000;
    write_las(dir / "east.las", east);
    write_list(dir, {"west.las", "wide.las", "east.las"});
}

// Two inputs flown in lines, of many read blocks each, over 2 x 2 tiles of
// 300 (and a third input's small corner): tiles receive runs of records
// longer than their buffers, in every read block.
void flown_survey(const TempDir &dir, uint8_t format) {
    write_las(dir / "west.las", flight_lines(11, 110000, format, 0, 0, 300, 600, 50));
    write_las(dir / "east.las", flight_lines(12, 110000, format, 300, 0, 300, 600, 60));
    LasFile corner = strips(13, 3000, 250, 250, 100, 100);
    corner.format = format;
    corner.vlrs.clear();
    corner.vlr_count = 0;
    write_las(dir / "corner.las", corner);
    write_list(dir, {"west.las", "east.las", "corner.las"});
}

// An input whose header understates its extent on the east: the records up
// to 5 m beyond it are in its span's last column, those in the last 10 m of
// that column have buffer copies east of the span, and the ones beyond
// have their own tiles outside the span; a second input covers the whole
// grid. Several read blocks, records in every block beyond the span.
void understated_east(const TempDir &dir) {
    LasFile a = strips(21, 120000, 0, 0, 400, 400);
    a.extent = std::vector<double>{0, 250, 0, 400, 100, 200};
    write_las(dir / "a.las", a);
    write_las(dir / "b.las", strips(22, 20000, 0, 0, 600, 400));
    write_list(dir, {"a.las", "b.las"});
}

std::vector<ThreadCase> cases() {
    return {
        {"flown_lines_with_buffer",
         [](const TempDir &dir) { flown_survey(dir, 1); },
         {"list.txt", "t_", "300", "-b", "10"},
         0},
        {"flown_lines_format_0_without_buffer",
         [](const TempDir &dir) { flown_survey(dir, 0); },
         {"list.txt", "t_", "300"},
         0},
        {"records_and_copies_beyond_the_span",
         understated_east,
         {"list.txt", "t_", "100", "-b", "10"},
         0},
        {"records_beyond_the_span_without_buffer", understated_east, {"list.txt", "t_", "100"}, 0},
        // The first input ends in its second read block, of records flown
        // in lines.
        {"flown_input_ending_early",
         [](const TempDir &dir) {
             flown_survey(dir, 1);
             LasFile f = flight_lines(11, 60000, 1, 0, 0, 300, 600, 50);
             f.claimed_points = 110000;
             f.trailing = Bytes(5, 0xEE);
             write_las(dir / "west.las", f);
         },
         {"list.txt", "t_", "300", "-b", "10"},
         255},
        // Few tiles of many records: every tile's buffer is handed over
        // many times per input (150,000 records of 28 bytes, four read
        // blocks).
        {"four_inputs_large_tiles",
         [](const TempDir &dir) { four_blocks(dir, 150000); },
         {"list.txt", "t_", "300", "-b", "20"},
         0},
        // Many tiles (more than a read block per input, up to 81 tiles).
        {"four_inputs_with_buffer_and_index",
         [](const TempDir &dir) {
             four_blocks(dir);
             old_tiles(dir);
         },
         {"list.txt", "t_", "80", "-b", "5", "-s"},
         0},
        {"four_inputs_snapped_without_buffer",
         [](const TempDir &dir) { four_blocks(dir); },
         {"list.txt", "t_", "80", "-r", "7"},
         0},
        // Records in any order within their inputs' spans, many read
        // blocks each: every block holds runs for every tile of its span.
        {"shuffled_records_with_buffer",
         [](const TempDir &dir) {
             flown_survey(dir, 1);
             write_las(dir / "west.las",
                       shuffled(flight_lines(11, 110000, 1, 0, 0, 300, 600, 50), 3));
             write_las(dir / "east.las",
                       shuffled(flight_lines(12, 110000, 1, 300, 0, 300, 600, 60), 4));
         },
         {"list.txt", "t_", "100", "-b", "10"},
         0},
        {"shuffled_records_without_buffer",
         [](const TempDir &dir) {
             four_blocks(dir, 150000);
             write_las(dir / "block1.las", shuffled(strips(101, 150000, 500, 0, 600, 600), 5));
         },
         {"list.txt", "t_", "150"},
         0},
        // A rerun into the folder of a run before: every tile name of the
        // grid already taken by a larger file.
        {"rerun_over_the_previous_tiles",
         [](const TempDir &dir) {
             four_blocks(dir, 150000);
             previous_tiles(dir, 1, 8, 8, 512u << 10);
         },
         {"list.txt", "t_", "150", "-b", "5"},
         0},
        {"rerun_with_an_input_ending_early",
         [](const TempDir &dir) {
             four_blocks(dir);
             LasFile f = strips(200, 60000, 500, 0, 600, 600);
             f.claimed_points = 90000;
             write_las(dir / "block2.las", f);
             previous_tiles(dir, 2, 8, 8, 100000);  // the first input's span
         },
         {"list.txt", "t_", "80", "-b", "5"},
         255},
        {"lying_headers_with_buffer", lying_headers, {"list.txt", "t_", "50", "-b", "2.5"}, 0},
        {"lying_headers_without_buffer", lying_headers, {"list.txt", "t_", "50"}, 0},
        // The third input ends in its second read block.
        {"input_ending_early",
         [](const TempDir &dir) {
             four_blocks(dir);
             LasFile f = strips(200, 60000, 500, 0, 600, 600);
             f.claimed_points = 90000;
             f.trailing = Bytes(11, 0xEE);
             write_las(dir / "block2.las", f);
         },
         {"list.txt", "t_", "80", "-b", "5"},
         255},
        {"record_outside_the_grid",
         [](const TempDir &dir) {
             four_blocks(dir);
             LasFile f = strips(300, 45000, 0, 500, 600, 600);
             f.points[40000].X = 200000000;  // far east of the grid, in the second block
             f.extent = std::vector<double>{0, 600, 500, 1100, 100, 200};
             write_las(dir / "block2.las", f);
         },
         {"list.txt", "t_", "80", "-b", "5"},
         255},
    };
}

struct Outcome {
    std::string out;
    int status = -1;
    std::map<std::string, Bytes> files;
};

// The run of a case with `threads`; the tile checks are made on the run of
// one thread, which the others must equal byte for byte.
Outcome run_with_threads(const ThreadCase &c, unsigned threads) {
    TempDir dir;
    c.setup(dir);
    const ChildRun r = run_program(kavelin_path(), c.args, dir.path(), kTimeLimit,
                                   {format("KAVELIN_THREADS=%u", threads)});
    EXPECT_EQ(check_ending(r, "run"), Findings{});
    if (threads == 1) {
        EXPECT_EQ(check_run(tiling_run(dir.path(), c.args), r.status == 0), Findings{});
    }
    return Outcome{mask_elapsed(r.out), r.status, list_files(dir.path())};
}

void PrintTo(const ThreadCase &c, std::ostream *os) {
    *os << c.label;
}

class ThreadCounts : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCounts, PrintAndWriteTheSame) {
    const ThreadCase &c = GetParam();
    SCOPED_TRACE("1 thread");
    const Outcome single = run_with_threads(c, 1);
    EXPECT_EQ(single.status, c.status) << single.out;
    for (const unsigned threads : kThreadCounts) {
        if (threads == 1) continue;
        SCOPED_TRACE(format("%u threads", threads));
        const Outcome o = run_with_threads(c, threads);
        EXPECT_EQ(o.status, single.status);
        EXPECT_EQ(o.out, single.out);
        EXPECT_EQ(o.files.size(), single.files.size());
        for (const auto &[name, bytes] : single.files) {
            const auto found = o.files.find(name);
            if (found == o.files.end()) {
                ADD_FAILURE() << name << " is missing";
            } else {
                EXPECT_TRUE(found->second == bytes) << name << " differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Distribution, ThreadCounts, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ThreadCase> &info) {
                             return std::string(info.param.label);
                         });

// A tile on a full device among many: the write that finds it is made by a
// writer thread when there are several; the message and the output before
// it are those of one thread (so the failure is met at the same point: in
// the input's pass, or when the tile is closed after its report), and every
// tile left is sound.
struct FullTileCase {
    const char *label;
    std::function<void(const TempDir &)> setup;
    std::vector<std::string> args;
    const char *tile;  // linked to /dev/full
};

void PrintTo(const FullTileCase &c, std::ostream *os) {
    *os << c.label;
}

class FullTile : public ::testing::TestWithParam<FullTileCase> {};

TEST_P(FullTile, IsReportedAlike) {
    const FullTileCase &c = GetParam();
    std::string single_out;
    for (const unsigned threads : kThreadCounts) {
        SCOPED_TRACE(format("%u threads", threads));
        TempDir dir;
        c.setup(dir);
        ASSERT_EQ(symlink("/dev/full", (dir / c.tile).c_str()), 0);
        const ChildRun r = run_program(kavelin_path(), c.args, dir.path(), kTimeLimit,
                                       {format("KAVELIN_THREADS=%u", threads)});
        EXPECT_EQ(check_ending(r, "run"), Findings{});
        EXPECT_EQ(r.status, 255);
        const std::string tail =
            std::string("\nFailed to write point records to tile file ") + c.tile + "\n";
        EXPECT_TRUE(r.out.size() > tail.size() &&
                    r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        if (threads == 1)
            single_out = r.out;
        else
            EXPECT_EQ(r.out, single_out);
        EXPECT_EQ(check_run(tiling_run(dir.path(), c.args), false), Findings{});
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, FullTile,
                         ::testing::Values(
                             // Tiles of 200: a tile of an input's span receives about 5,000
                             // records of it, more than its buffer holds, so the failure comes
                             // mid-input.
                             FullTileCase{"mid_input",
                                          [](const TempDir &dir) { four_blocks(dir); },
                                          {"list.txt", "t_", "200", "-b", "5"},
                                          "t_R2C2.las"},
                             // Tiles of 100: a tile receives some 1,300 records of an input, less
                             // than its buffer holds: they are written when it is closed, after
                             // the input's report.
                             FullTileCase{"at_close",
                                          [](const TempDir &dir) { four_blocks(dir); },
                                          {"list.txt", "t_", "100", "-b", "5"},
                                          "t_R03C04.las"},
                             // Runs of records longer than a buffer, written from where they
                             // were gathered.
                             FullTileCase{"flown_lines",
                                          [](const TempDir &dir) { flown_survey(dir, 1); },
                                          {"list.txt", "t_", "300", "-b", "10"},
                                          "t_R1C2.las"}),
                         [](const ::testing::TestParamInfo<FullTileCase> &info) {
                             return std::string(info.param.label);
                         });

// A tile at its record limit in the middle of a gathered read block: the
// records before the one that passes the limit are appended, then the run
// ends with the message, whatever the thread count. The distribution runs
// in a child, over a grid of one tile whose count is set just below the
// limit.
TEST(ThreadCounts, TileAtItsRecordLimitStopsAtTheSameRecord) {
    constexpr uint32_t kBefore = 70000;  // records the tile can still take
    const LasFile input = flight_lines(31, 150000, 0, 0, 0, 600, 600, 100);  // three blocks
    const Bytes input_bytes = las_bytes(input);
    const Bytes held(500, 0x33);
    const size_t data = 227;  // no variable length records
    Bytes expected(held.size() + kBefore * 20);
    std::copy(held.begin(), held.end(), expected.begin());
    std::copy(input_bytes.begin() + data, input_bytes.begin() + data + kBefore * 20,
              expected.begin() + static_cast<std::ptrdiff_t>(held.size()));
    for (const unsigned threads : kThreadCounts) {
        SCOPED_TRACE(format("%u threads", threads));
        TempDir dir;
        write_las(dir / "a.las", input);
        write_file(dir / "t_R1C1.las", held);
        const RunResult r = run_in_child([&] {
            if (chdir(dir.path().c_str()) != 0) _exit(98);
            setenv("KAVELIN_THREADS", format("%u", threads).c_str(), 1);
            const SurveyInputs list{{}, {{"a.las", {}}}};
            const ::TileGrid grid{1, 1, 0.0, 0.0, 600.0, 600.0};
            const TileNames names = build_tile_names(&grid, "t_");
            TileInfoMap stats;
            TileEntry *held_tile = nullptr;
            if (reach_tile(stats, 0, 0, &held_tile).failed()) _exit(96);
            held_tile->stats.records = UINT32_MAX - kBefore;
            const SurveyResult survey{1, 5, 150000, {0.01, 0.01, 0.01, 0.0, 0.0, 0.0}};
            DistributionJob job;
            job.inputs = &list;
            job.survey = &survey;
            job.grid = &grid;
            job.tile_size = 600.0;
            job.files = &names;
            job.held = &stats;
            job.threads = distribution_threads();
            exit(end_run(distribute_points(job).status));
        });
        EXPECT_EQ(r.out,
                  "\rProcessing 150000 returns in file a.las (1 / 1)\n"
                  "\nTile file t_R1C1.las would hold more than 4294967295 point records\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(read_file(dir / "t_R1C1.las") == expected)
            << "the tile does not hold exactly the records before the limit";
    }
}

// ---- Peak memory ------------------------------------------------------------------

// At most 64 MiB and 16 MiB a thread, for a survey of two inputs of many
// read blocks and for one of six: the four more inputs (22 MB) add less
// than their size (the pools reaching their high-water marks). Not under
// the sanitizers.
TEST(ThreadCounts, PeakMemoryStaysWithinItsCeilingWhateverTheSurveySize) {
    auto survey = [](const TempDir &dir, int inputs) {
        std::vector<std::string> names;
        for (int k = 0; k < inputs; ++k) {
            const std::string name = format("line%d.las", k);
            write_las(dir / name, flight_lines(40 + k, 200000, 1, (k % 3) * 300.0, (k / 3) * 600.0,
                                               300, 600, 50));
            names.push_back(name);
        }
        write_list(dir, names);
    };
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory says nothing of the program's";
    for (const unsigned threads : {1u, 4u, 16u}) {
        SCOPED_TRACE(format("%u threads", threads));
        const long ceiling_kib = (64 + 16 * static_cast<long>(threads)) * 1024;
        long peak[2] = {0, 0};
        for (const int inputs : {2, 6}) {
            TempDir dir;
            survey(dir, inputs);
            // run_kavelin measures the peak and passes this process's
            // environment on.
            const RunResult r = [&] {
                const ScopedVariable count("KAVELIN_THREADS", format("%u", threads).c_str());
                return run_kavelin({"list.txt", "t_", "200", "-b", "10"}, dir.path());
            }();
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_LE(r.peak_rss_kib, ceiling_kib) << inputs << " inputs";
            peak[inputs == 2 ? 0 : 1] = r.peak_rss_kib;
        }
        EXPECT_LE(peak[1], peak[0] + 16 * 1024) << "peak memory grows with the survey";
    }
}

// ---- The thread count from the environment ---------------------------------------

// distribution_threads() in a child process with KAVELIN_THREADS set to
// `value` (unset when null); its result comes back as the exit status.
int threads_with(const char *value) {
    return run_in_child([value] {
               if (value == nullptr)
                   unsetenv("KAVELIN_THREADS");
               else
                   setenv("KAVELIN_THREADS", value, 1);
               _exit(static_cast<int>(distribution_threads()));
           })
        .status;
}

TEST(ThreadCount, PositiveWholeNumbersSetItAndAnythingElseMeansTheDefault) {
    const int by_default = threads_with(nullptr);
    EXPECT_GE(by_default, 1);
    EXPECT_LE(by_default, static_cast<int>(kDefaultThreadCap));
    struct Case {
        const char *value;
        int threads;  // 0: the default
    };
    for (const Case &c : {Case{"1", 1}, Case{"2", 2}, Case{"16", 16}, Case{"007", 7},
                          Case{"64", 64}, Case{"65", 64}, Case{"100000000000000000000", 64},
                          Case{"0", 0}, Case{"-2", 0}, Case{"+3", 0}, Case{" 4", 0}, Case{"4 ", 0},
                          Case{"four", 0}, Case{"8x", 0}, Case{"2.5", 0}, Case{"", 0}}) {
        SCOPED_TRACE(std::string("KAVELIN_THREADS=\"") + c.value + "\"");
        EXPECT_EQ(threads_with(c.value), c.threads != 0 ? c.threads : by_default);
    }
}

// A value that is no thread count does not keep a run from succeeding, nor
// change what it prints or writes.
TEST(ThreadCount, AValueThatIsNoCountChangesNothing) {
    const ThreadCase c{"four_inputs",
                       [](const TempDir &dir) { four_blocks(dir, 20000); },
                       {"list.txt", "t_", "200", "-b", "5"},
                       0};
    const Outcome single = run_with_threads(c, 1);
    ASSERT_EQ(single.status, 0) << single.out;
    for (const char *value : {"0", "-1", "many", ""}) {
        SCOPED_TRACE(std::string("KAVELIN_THREADS=\"") + value + "\"");
        TempDir dir;
        c.setup(dir);
        const ChildRun r = run_program(kavelin_path(), c.args, dir.path(), kTimeLimit,
                                       {std::string("KAVELIN_THREADS=") + value});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mask_elapsed(r.out), single.out);
        EXPECT_TRUE(list_files(dir.path()) == single.files);
    }
}

}  // namespace
