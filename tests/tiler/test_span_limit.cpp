// The tiles an input may reach: at most 99 without -x (the span report up
// to the input over the limit, then its message),
// any number with -x, the span report's counts right-aligned in one column as
// wide as the widest count (two at least, so that runs within 99 tiles print
// what they print without -x). Kavelin and kavelin-dist alike.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// An input whose points cover [x0, x0 + 10 cols) x [y0, y0 + 10 rows), one
// point inside each square of 10 and one near each corner of the block. With
// every x0 and y0 a multiple of 10, tiles of 10 and no buffer, its span is
// rows x cols tiles.
LasFile block_input(double x0, double y0, unsigned rows, unsigned cols, unsigned per_tile = 1) {
    LasFile f;
    f.format = 1;
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < cols; ++c)
            for (unsigned k = 0; k < per_tile; ++k)
                f.add(x0 + 10.0 * c + 4.5 + 0.1 * (k % 10), y0 + 10.0 * r + 5.5 - 0.1 * (k / 10),
                      1 + (r + c + k) % 9, 1 + (r + c + k) % 3, 3);
    f.add(x0 + 0.25, y0 + 0.25, 3);
    f.add(x0 + 10.0 * cols - 0.25, y0 + 10.0 * rows - 0.25, 4);
    return f;
}

struct Input {
    const char *name;
    double x0, y0;
    unsigned rows, cols;
    unsigned per_tile = 1;  // points inside each square of 10
};

struct SpanCase {
    const char *label;
    std::vector<Input> inputs;
    std::vector<std::string> switches;  // after the tile size of 10
    // Without -x: the list's entry whose span passes 99 tiles, or none.
    const char *over = nullptr;
};

void PrintTo(const SpanCase &c, std::ostream *os) {
    *os << c.label;
}

const SpanCase kCases[] = {
    {"ten_by_twelve", {{"a.las", 0, 0, 10, 12}}, {}, "a.las"},
    {"ten_by_twelve_with_a_buffer", {{"a.las", 0, 0, 10, 12}}, {"-b", "1"}, "a.las"},
    {"wider_counts_push_the_column",
     {{"one.las", 20, 20, 1, 1}, {"nine.las", 40, 40, 3, 3}, {"wide.las", 0, 60, 10, 30}},
     {},
     "wide.las"},
    {"thousand_tiles_after_a_small_one",
     {{"small.las", 20, 20, 2, 2}, {"large.las", 0, 0, 25, 40}},
     {"-s"},
     "large.las"},
    {"ninety_nine_at_most", {{"a.las", 0, 0, 9, 11}, {"b.las", 110, 0, 1, 1}}, {}, nullptr},
    // Blocks of records enough for the helper threads to read them ahead.
    {"twelve_hundred_tiles_of_many_records", {{"a.las", 0, 0, 30, 40, 40}}, {"-b", "0.5"}, "a.las"},
};

struct Ran {
    ChildRun run;
    std::map<std::string, Bytes> files;
};

Ran tile(const SpanCase &c, const TempDir &dir, bool switched, bool dist = false) {
    std::string list;
    for (const Input &in : c.inputs) {
        LasFile f = block_input(in.x0, in.y0, in.rows, in.cols, in.per_tile);
        f.vlrs = crs_vlr(32633);
        f.vlr_count = 1;
        write_las(dir / in.name, f);
        list += std::string(in.name) + "\n";
    }
    write_text(dir / "list.txt", list);
    std::vector<std::string> args = {"list.txt", "t_", "10"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    if (switched) args.push_back("-x");
    if (dist) args.insert(args.begin(), {"--parts", "3", "--"});
    Ran r;
    r.run = dist ? run_kavelin_dist_streams(args, dir.path(), ErrorStream::Pipe)
                 : run_kavelin_streams(args, dir.path(), ErrorStream::Pipe);
    r.files = list_files(dir.path());
    return r;
}

std::vector<std::string> arguments(const SpanCase &c, bool switched) {
    std::vector<std::string> args = {"list.txt", "t_", "10"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    if (switched) args.push_back("-x");
    return args;
}

// The part of the report between two lines of it.
std::string between(const std::string &out, const std::string &from, const std::string &to) {
    const size_t start = out.find(from);
    if (start == std::string::npos) return "<no " + from + ">";
    const size_t end = out.find(to, start + from.size());
    if (end == std::string::npos) return "<no " + to + ">";
    return out.substr(start + from.size(), end - start - from.size());
}

class SpanLimit : public ::testing::TestWithParam<SpanCase> {};

// With -x every span is taken: the span report and the distribution are
// those of the rule's model, and the tiles hold every record as the rules
// place it.
TEST_P(SpanLimit, WithTheSwitchEverySpanIsTiled) {
    const SpanCase &c = GetParam();
    TempDir dir;
    const Ran r = tile(c, dir, true);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    EXPECT_EQ(r.run.err, "");
    const TilingRun run = tiling_run(dir.path(), arguments(c, true));
    EXPECT_EQ(check_run(run, true), Findings{});
    const std::optional<ModelRun> model = model_run(run);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(between(r.run.out, "\nTiles per laser file ...\n", "\n\r"), model->span_report);
    EXPECT_EQ(between(r.run.out, "\n\r", "\r" + std::string(78, ' ')),
              model->distribution.substr(1));
    for (const auto &[name, bytes] : model->tiles) {
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_TRUE(r.files.at(name) == bytes) << name;
    }
    // kavelin-dist leaves the same files and prints the same report.
    TempDir split;
    const Ran d = tile(c, split, true, true);
    ASSERT_EQ(d.run.status, 0) << d.run.out;
    EXPECT_EQ(mask_elapsed(d.run.out), mask_elapsed(r.run.out));
    EXPECT_TRUE(d.files == r.files);
}

// Without -x an input over 99 tiles ends the run after the span report of
// the inputs before it, with the limit's message; within 99 tiles the run
// prints and writes what it does with -x.
TEST_P(SpanLimit, WithoutTheSwitchTheLimitHolds) {
    const SpanCase &c = GetParam();
    TempDir plain;
    TempDir switched;
    const Ran r = tile(c, plain, false);
    const Ran x = tile(c, switched, true);
    EXPECT_EQ(r.run.err, "");
    if (c.over == nullptr) {
        ASSERT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_EQ(mask_elapsed(x.run.out), mask_elapsed(r.run.out));
        EXPECT_TRUE(x.files == r.files);
        return;
    }
    EXPECT_EQ(r.run.status, 255);
    std::string lines;
    for (const Input &in : c.inputs) {
        if (std::string(in.name) == c.over) break;
        const unsigned tiles = in.rows * in.cols;
        lines += tiles == 1 ? format("%s:  1 tile\n", in.name)
                            : format("%s: %2u tiles\n", in.name, tiles);
    }
    const std::string tail =
        "\nTiles per laser file ...\n" + lines +
        format(
            "\nSpecified Tile Size (10.000) distributes contents of file %s in more than 99 "
            "files. Make Tile Size coarser (larger)\n",
            c.over);
    ASSERT_GE(r.run.out.size(), tail.size()) << r.run.out;
    EXPECT_EQ(r.run.out.substr(r.run.out.size() - tail.size()), tail) << r.run.out;
    for (const auto &[name, bytes] : r.files)
        EXPECT_NE(name.rfind("t_", 0), 0u) << name << ": nothing is written";
}

// A span of more tiles than the files the process may hold open when it
// starts: the run raises its limit (up to the hard one) and tiles it.
TEST(SpanLimit, OfMoreTilesThanTheOpenFilesAProcessStartsWith) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2000)
        GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
    const SpanCase &c = kCases[std::size(kCases) - 1];
    ASSERT_EQ(std::string(c.label), "twelve_hundred_tiles_of_many_records");
    TempDir dir;
    tile(c, dir, true);  // writes the survey; its run tiles it with the usual limit
    for (const auto &[name, bytes] : list_files(dir.path()))
        if (name.rfind("t_", 0) == 0) unlink((dir / name).c_str());
    const std::vector<std::string> args = arguments(c, true);
    const ChildRun r = run_child([&] {
        struct rlimit low = limit;
        low.rlim_cur = 256;
        if (setrlimit(RLIMIT_NOFILE, &low) != 0 || chdir(dir.path().c_str()) != 0) _exit(3);
        std::vector<char *> argv{const_cast<char *>("Kavelin")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kavelin_path().c_str(), argv.data());
        _exit(4);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(check_run(tiling_run(dir.path(), args), true), Findings{});
}

INSTANTIATE_TEST_SUITE_P(Table, SpanLimit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SpanCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
