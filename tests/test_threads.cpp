// The distribution on 1, 2 and 16 threads (KAVELIN_THREADS): surveys of
// several inputs over many tiles, with buffers, headers that lie, inputs
// larger than a read block and tile files that exist before the run. Every
// thread count must print the same (the elapsed time aside), end with the
// same status and leave the same files, and what it leaves must pass the
// tile checks. A tile that cannot be written must be reported the same way
// whatever the count, and leave sound tiles.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "kavelin_run.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 300;
const std::vector<unsigned> kThreadCounts = {1, 2, 16};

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

std::vector<ThreadCase> cases() {
    return {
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
// it are those of one thread, and every tile left is sound.
TEST(ThreadCounts, TileThatCannotBeWrittenIsReportedAlike) {
    // Tiles of 200: a tile of an input's span receives about 5,000 records
    // of it, more than its buffer holds, so the failure comes mid-input.
    const std::vector<std::string> args = {"list.txt", "t_", "200", "-b", "5"};
    std::string single_out;
    for (const unsigned threads : kThreadCounts) {
        SCOPED_TRACE(format("%u threads", threads));
        TempDir dir;
        four_blocks(dir);
        ASSERT_EQ(symlink("/dev/full", (dir / "t_R2C2.las").c_str()), 0);
        const ChildRun r = run_program(kavelin_path(), args, dir.path(), kTimeLimit,
                                       {format("KAVELIN_THREADS=%u", threads)});
        EXPECT_EQ(check_ending(r, "run"), Findings{});
        EXPECT_EQ(r.status, 255);
        const std::string tail = "\nFailed to write point records to tile file t_R2C2.las\n";
        EXPECT_TRUE(r.out.size() > tail.size() &&
                    r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << r.out;
        if (threads == 1)
            single_out = r.out;
        else
            EXPECT_EQ(r.out, single_out);
        EXPECT_EQ(check_run(tiling_run(dir.path(), args), false), Findings{});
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
