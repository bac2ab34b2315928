// kavelin-dist against the single Kavelin run: on the same survey in two
// folders, the split run must leave every file of its folder (tiles, index,
// inputs, files that existed before) and print everything but the elapsed
// time exactly as the single run does, and end with the same status. Its
// failures leave the folder as it was.
//
// Every case runs on each engine: local always, slurm when a Slurm cluster
// answers (SLURM_CONF names it; tools/run-tests.sh starts one), with the
// options of KAVELIN_TEST_SBATCH_ARGS, if any, for every submission. Without
// a cluster the slurm cases are skipped, or fail under KAVELIN_REQUIRE_SLURM=1.
// They wait on the scheduler for minutes in all; with
// KAVELIN_SKIP_SLOW_SLURM_TESTS=1 (the later passes of tools/run-tests.sh,
// after the first has run them) they are skipped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "file_trees.h"
#include "kavelin_run.h"
#include "las/laz/laz.h"
#include "run_points.h"
#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// ---- Engines ------------------------------------------------------------------

// The options that choose the engine.
std::vector<std::string> engine_options(const std::string &engine) {
    std::vector<std::string> options{"--engine", engine};
    const char *sbatch = getenv("KAVELIN_TEST_SBATCH_ARGS");
    if (engine == "slurm" && sbatch != nullptr && *sbatch != '\0') {
        options.push_back("--sbatch-args");
        options.push_back(sbatch);
    }
    return options;
}

class OnEngine : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() != "slurm") return;
        const char *skip = getenv("KAVELIN_SKIP_SLOW_SLURM_TESTS");
        if (skip != nullptr && std::string(skip) == "1")
            GTEST_SKIP() << "slow (KAVELIN_SKIP_SLOW_SLURM_TESTS=1)";
        const std::string missing = slurm_missing();
        if (!missing.empty()) {
            if (slurm_required()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
    }
    // kavelin-dist with the engine, `options`, "--" and the Kavelin arguments.
    RunResult dist(const std::vector<std::string> &options, const std::vector<std::string> &args,
                   const std::string &dir, const std::vector<std::string> &env = {}) const {
        std::vector<std::string> words = engine_options(GetParam());
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("--");
        words.insert(words.end(), args.begin(), args.end());
        return run_kavelin_dist(words, dir, env);
    }
    // The same with its standard error on a file or a terminal.
    ChildRun dist_streams(const std::vector<std::string> &options,
                          const std::vector<std::string> &args, const std::string &dir,
                          ErrorStream err,
                          const std::map<std::string, std::string> &env = {}) const {
        std::vector<std::string> words = engine_options(GetParam());
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("--");
        words.insert(words.end(), args.begin(), args.end());
        return run_kavelin_dist_streams(words, dir, err, env);
    }
};

std::string engine_name(const ::testing::TestParamInfo<std::string> &info) {
    return info.param;
}

// ---- Folders ------------------------------------------------------------------

// ---- Surveys ------------------------------------------------------------------

// Input k of a survey of 100 m blocks, `cols` blocks to a row: points
// scattered over its block, returns 1 to 3, a header of its own (system
// identifier, day) and, for some inputs, header bytes beyond 227 or a
// variable length record, so that each tile shows which input created it.
LasFile block_input(unsigned k, unsigned cols, unsigned points, uint8_t format = 1,
                    uint8_t minor = 2) {
    LasFile f;
    f.version_minor = minor;
    f.format = format;
    f.system_identifier = "BLOCK " + std::to_string(k);
    f.creation_day = static_cast<uint16_t>(10 + k);
    if (k % 3 == 1) f.header_extra = Bytes(5 + k, static_cast<uint8_t>(0xA0 + k));
    if (k % 3 == 2) {
        f.vlrs = make_vlr("fixture", static_cast<uint16_t>(k), Bytes(8 + k, 0x5A));
        f.vlr_count = 1;
    }
    if (minor == 4) {
        // LAS 1.4: extra bytes, returns beyond 5, and for some inputs
        // extended VLRs, which each tile carries after its records.
        f.extra_bytes = 3;
        if (format >= 6) f.global_encoding = 1u << 4;
        if (k % 2 == 0) {
            f.evlrs = make_evlr("fixture", static_cast<uint16_t>(100 + k), Bytes(20 + k, 0xE0));
            f.evlr_count = 1;
        }
    }
    Lcg rng{1000u + k};
    const double x0 = 100.0 * (k % cols);
    const double y0 = 100.0 * (k / cols);
    const unsigned returns = minor == 4 && format >= 6 ? 15 : 3;
    for (unsigned n = 0; n < points; ++n) {
        const uint8_t r = static_cast<uint8_t>(1 + n % returns);
        Point &p = f.add(x0 + 99.99 * rng.next(), y0 + 99.99 * rng.next(), 50 * rng.next(), r,
                         static_cast<uint8_t>(returns));
        p.Intensity = static_cast<uint16_t>(n);
        p.GPSTime = k * 1000.0 + n;
    }
    return f;
}

struct Survey2 {
    std::vector<std::pair<std::string, LasFile>> inputs;
    std::string list_text;                              // empty: the inputs' names, one a line
    std::function<void(const std::string &dir)> extra;  // files there before the run
};

void lay_out(const Survey2 &s, const std::string &dir) {
    std::string list;
    for (const auto &[name, f] : s.inputs) {
        write_las(dir + "/" + name, f);
        list += name + "\n";
    }
    write_text(dir + "/list.txt", s.list_text.empty() ? list : s.list_text);
    if (s.extra) s.extra(dir);
}

// A survey laid out in two folders: `single`, where Kavelin has run, and
// `dir`, for kavelin-dist, whose files are noted before it runs.
struct SideBySide {
    TempDir single;
    TempDir dir;
    RunResult whole;  // the single run's
    std::map<std::string, std::string> before;

    SideBySide(const Survey2 &survey, const std::vector<std::string> &args) {
        lay_out(survey, single.path());
        lay_out(survey, dir.path());
        before = tree(dir.path());
        whole = run_kavelin(args, single.path());
    }
    // How `dir` differs from before: "" when the run left it as it was.
    std::string changes() const {
        return tree_difference(tree(dir.path()), before);
    }
    // The single run's report up to the progress line of input n (from 0),
    // or up to the blanking after the last input when n is their count.
    std::string report_before_input(const Survey2 &survey, size_t n) const {
        const auto count = static_cast<unsigned>(survey.inputs.size());
        const size_t cut =
            n < survey.inputs.size()
                ? whole.out.find(processing_line(30, survey.inputs[n].first,
                                                 static_cast<unsigned>(n + 1), count))
                : whole.out.find("\r" + std::string(78, ' '));
        EXPECT_NE(cut, std::string::npos) << whole.out;
        return whole.out.substr(0, cut);
    }
};

Survey2 blocks(unsigned count, unsigned cols, unsigned points, uint8_t format = 1,
               uint8_t minor = 2) {
    Survey2 s;
    for (unsigned k = 0; k < count; ++k) {
        char name[32];
        snprintf(name, sizeof name, "in_%02u.las", k);
        s.inputs.emplace_back(name, block_input(k, cols, points, format, minor));
    }
    return s;
}

// Inputs whose headers understate their extent: their records reach tiles
// outside their spans, one of which no span covers at all. A point at each
// corner of the survey, first and last in the list, holds the grid over
// every record.
Survey2 lying_headers() {
    Survey2 s = blocks(6, 3, 40);
    for (size_t k = 1; k < s.inputs.size(); k += 2) {
        LasFile &f = s.inputs[k].second;
        const double x0 = 100.0 * (k % 3);
        const double y0 = 100.0 * (k / 3);
        f.extent = std::vector<double>{x0 + 20, x0 + 30, y0 + 20, y0 + 30, 0, 50};
    }
    // A far point of the last lying input, in the grid's north-west corner.
    s.inputs[5].second.add(1, 199, 5);
    LasFile sw = block_input(0, 1, 0);
    sw.add(0, 0, 1);
    LasFile ne = block_input(0, 1, 0);
    ne.add(300, 200, 1);
    s.inputs.insert(s.inputs.begin(), {"sw.las", sw});
    s.inputs.emplace_back("ne.las", ne);
    return s;
}

// Files of tile names before the run: one reached that gets records
// (replaced), one reached that stays empty (deleted), one that no input
// reaches (left as it is), and old index files (replaced with -s).
Survey2 tiles_there_before() {
    Survey2 s = blocks(4, 2, 30);
    // Block 3 holds no points: its tiles are reached and stay empty.
    s.inputs[3].second.points.clear();
    s.inputs[3].second.extent = std::vector<double>{120, 180, 120, 180, 0, 0};
    s.inputs.emplace_back("far.las", block_input(0, 1, 10));
    LasFile &far = s.inputs.back().second;
    far.points.clear();
    far.add(390, 390, 1);
    s.extra = [](const std::string &dir) {
        const Bytes junk(300, 0x77);
        write_file(dir + "/t_R1C1.las", junk);  // reached, gets records
        write_file(dir + "/t_R3C3.las", junk);  // reached by block 3, stays empty
        write_file(dir + "/t_R1C7.las", junk);  // reached by no input
        write_file(dir + "/t__Tiles.shp", junk);
        write_file(dir + "/t__TileCoords.dbf", junk);
    };
    return s;
}

// Tile names that the single run writes through: a symbolic link to a file,
// and a file with a second hard link.
Survey2 linked_tile_names() {
    Survey2 s = blocks(4, 2, 30);
    s.extra = [](const std::string &dir) {
        write_file(dir + "/target.bin", Bytes(100, 0x11));
        ASSERT_EQ(symlink("target.bin", (dir + "/t_R1C1.las").c_str()), 0);
        write_file(dir + "/t_R2C2.las", Bytes(100, 0x22));
        ASSERT_EQ(link((dir + "/t_R2C2.las").c_str(), (dir + "/second.bin").c_str()), 0);
    };
    return s;
}

// Empty inputs among full ones: their spans' tiles are created and deleted.
Survey2 with_empty_inputs() {
    Survey2 s = blocks(6, 3, 25);
    for (size_t k : {size_t{1}, size_t{4}}) {
        LasFile &f = s.inputs[k].second;
        const double x0 = 100.0 * (k % 3);
        const double y0 = 100.0 * (k / 3);
        f.points.clear();
        f.extent = std::vector<double>{x0 + 10, x0 + 90, y0 + 10, y0 + 90, 0, 0};
    }
    return s;
}

// Inputs naming one coordinate reference system, one of them empty, tiled
// with -s: the virtual point cloud and the overview too. The overview takes
// the records at places 0, 1000, ... 4000 of the 4200, in the first three
// inputs and the last two: some parts hold none of them.
Survey2 with_a_system() {
    Survey2 s = blocks(7, 4, 700);
    for (auto &[name, f] : s.inputs) {
        Bytes vlrs = crs_vlr(32633);
        vlrs.insert(vlrs.end(), f.vlrs.begin(), f.vlrs.end());
        f.vlrs = vlrs;
        f.vlr_count += 1;
    }
    LasFile &empty = s.inputs[3].second;
    empty.points.clear();
    empty.extent = std::vector<double>{310, 390, 10, 90, 0, 0};
    return s;
}

// LAS 1.4 inputs naming one system by WKT, tiled with -x -s: the virtual
// point cloud and the overview in the inputs' version too. The WKT record
// stands before the points in some inputs and after them (an extended VLR,
// before their own) in the others, or after them in all (`after`); one
// input is empty; the overview takes places 0, 1000, ... 4000 of the 4200.
// The survey with its inputs compressed, as LAZ files named .laz, in
// chunks of 50,000 records.
Survey2 as_laz(Survey2 s) {
    std::vector<std::string> names;
    std::string list;
    for (const auto &[name, f] : s.inputs) {
        names.push_back(name);
        list += name.substr(0, name.size() - 4) + ".laz\n";
    }
    auto before = s.extra;
    s.extra = [names, list, before](const std::string &dir) {
        for (const std::string &name : names) {
            const Bytes las = read_file(dir + "/" + name);
            Bytes laz;
            ASSERT_TRUE(laz::compress_las(las.data(), las.size(), laz).ok()) << name;
            write_file(dir + "/" + name.substr(0, name.size() - 4) + ".laz", laz);
            remove((dir + "/" + name).c_str());
        }
        write_text(dir + "/list.txt", list);
        if (before) before(dir);
    };
    return s;
}

Survey2 las14_with_a_wkt_system(uint8_t format, bool after) {
    Survey2 s = blocks(7, 4, 700, format, 4);
    for (size_t k = 0; k < s.inputs.size(); ++k) {
        LasFile &f = s.inputs[k].second;
        f.global_encoding = 1u << 4;
        if (after || k % 2 == 0) {
            Bytes evlrs = wkt_evlr(kUtm33Wkt);
            evlrs.insert(evlrs.end(), f.evlrs.begin(), f.evlrs.end());
            f.evlrs = evlrs;
            f.evlr_count += 1;
        } else {
            Bytes vlrs = wkt_vlr(kUtm33Wkt);
            vlrs.insert(vlrs.end(), f.vlrs.begin(), f.vlrs.end());
            f.vlrs = vlrs;
            f.vlr_count += 1;
        }
    }
    LasFile &empty = s.inputs[3].second;
    empty.points.clear();
    empty.extent = std::vector<double>{310, 390, 10, 90, 0, 0};
    return s;
}

struct SameCase {
    const char *label;
    std::function<Survey2()> survey;
    std::vector<std::string> args;
    bool dataset = false;  // the single run writes the .vpc and the overview
};

const std::vector<SameCase> &same_cases() {
    static const std::vector<SameCase> cases = {
        {"many_inputs", [] { return blocks(12, 4, 60); }, {"list.txt", "t_", "60"}},
        {"buffer_and_snap",
         [] { return blocks(9, 3, 60); },
         {"list.txt", "t_", "45", "-b", "4.5", "-r", "0.25"}},
        {"index_with_buffer",
         [] { return blocks(6, 3, 40); },
         {"list.txt", "t_", "70", "-s", "-b", "3"}},
        {"index_with_a_system", with_a_system, {"list.txt", "t_", "70", "-s", "-b", "3"}, true},
        {"las12_with_the_switch",
         with_a_system,
         {"list.txt", "t_", "70", "-s", "-b", "3", "-x"},
         true},
        {"lying_headers", lying_headers, {"list.txt", "t_", "50", "-b", "2"}},
        {"tiles_there_before", tiles_there_before, {"list.txt", "t_", "60", "-s"}},
        {"linked_tile_names", linked_tile_names, {"list.txt", "t_", "60"}},
        {"empty_inputs", with_empty_inputs, {"list.txt", "t_", "40", "-b", "1"}},
        {"one_input", [] { return blocks(1, 1, 200); }, {"list.txt", "t_", "30", "-b", "2"}},
        {"format_3", [] { return blocks(5, 5, 30, 3); }, {"list.txt", "t_", "55"}},
        {"version_1_0", [] { return blocks(4, 2, 30, 1, 0); }, {"list.txt", "t_", "55", "-s"}},
        {"las14_format_6",
         [] { return blocks(6, 3, 40, 6, 4); },
         {"list.txt", "t_", "45", "-x", "-b", "3", "-s"}},
        {"las14_format_1", [] { return blocks(4, 2, 30, 1, 4); }, {"list.txt", "t_", "55", "-x"}},
        {"las13_format_3", [] { return blocks(4, 2, 30, 3, 3); }, {"list.txt", "t_", "55", "-x"}},
        {"las14_format_7_wkt_system",
         [] { return las14_with_a_wkt_system(7, false); },
         {"list.txt", "t_", "70", "-x", "-s", "-b", "3"},
         true},
        {"las14_format_8_wkt_after_the_points",
         [] { return las14_with_a_wkt_system(8, true); },
         {"list.txt", "t_", "45", "-s", "-x", "-r", "0.5"},
         true},
        {"laz_tiles", with_a_system, {"list.txt", "t_", "70", "-s", "-b", "3", "-z"}},
        {"laz_chunks_across_the_parts",
         [] { return blocks(4, 1, 30000); },
         {"list.txt", "t_", "500", "-b", "2", "-z"}},
        {"laz_inputs",
         [] { return as_laz(with_a_system()); },
         {"list.txt", "t_", "70", "-x", "-s"}},
        {"laz_inputs_into_laz_tiles",
         [] { return as_laz(las14_with_a_wkt_system(8, true)); },
         {"list.txt", "t_", "45", "-x", "-z", "-s", "-b", "3"}},
        {"prefix_in_a_folder",
         [] {
             Survey2 s = blocks(4, 2, 30);
             s.extra = [](const std::string &dir) { mkdir((dir + "/out").c_str(), 0755); };
             return s;
         },
         {"list.txt", "out/t_", "60"}},
    };
    return cases;
}

// Parts and merge tasks: one of each; a few; more parts than inputs (and
// than cores) and more merge tasks than tiles.
const std::vector<std::vector<std::string>> kSplits = {
    {"--parts", "1", "--merge-tasks", "1"},
    {"--parts", "2", "--merge-tasks", "3"},
    {"--parts", "5", "--merge-tasks", "2"},
    {"--parts", "40", "--merge-tasks", "40"},
};

class SameAsSingleRun : public OnEngine {};

TEST_P(SameAsSingleRun, EveryFileAndLineAndTheStatus) {
    for (const SameCase &c : same_cases()) {
        const Survey2 survey = c.survey();
        TempDir single;
        lay_out(survey, single.path());
        const RunResult want = run_kavelin(c.args, single.path());
        ASSERT_EQ(want.status, 0) << c.label << "\n" << want.out;
        const auto want_tree = tree(single.path());
        if (c.dataset) {
            ASSERT_TRUE(want_tree.count("t__Tiles.vpc")) << c.label;
            ASSERT_TRUE(want_tree.count("t__Tiles_overview.las")) << c.label;
        }
        // The single run's files are sound by the tile checks (those before
        // the run and left alone aside).
        // (LAZ tiles are checked by their own tests.)
        if (std::string(c.label) != "tiles_there_before" &&
            std::string(c.label) != "linked_tile_names" &&
            std::string(c.label).rfind("laz_", 0) != 0) {
            EXPECT_EQ(check_run(tiling_run(single.path(), c.args), true), Findings{}) << c.label;
        }
        // The splits of a case run at the same time, each in a folder of its
        // own: a Slurm run spends most of its time waiting for the scheduler.
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::future<RunResult>> runs;
        for (const auto &split : kSplits) {
            dirs.push_back(std::make_unique<TempDir>());
            lay_out(survey, dirs.back()->path());
            runs.push_back(
                std::async(std::launch::async, [this, &split, &c, dir = dirs.back()->path()] {
                    return dist(split, c.args, dir);
                }));
        }
        for (size_t k = 0; k < kSplits.size(); ++k) {
            const auto &split = kSplits[k];
            SCOPED_TRACE(std::string(c.label) + " " + split[1] + " parts, " + split[3] +
                         " merge tasks");
            const TempDir &dir = *dirs[k];
            const RunResult got = runs[k].get();
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(want.out));
            const auto got_tree = tree(dir.path());
            EXPECT_TRUE(got_tree == want_tree) << tree_difference(got_tree, want_tree);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SameAsSingleRun, ::testing::Values("local", "slurm"),
                         engine_name);

// ---- The live line ----------------------------------------------------------------

// A frame of the driver's live line, as read back from a terminal.
struct Frame {
    int done = -1;
    int total = -1;
    int running = -1;
    int waiting = -1;
    unsigned long long merged = 0;
    unsigned long hours = 0;
    unsigned long minutes = 0;
    unsigned long seconds = 0;
    int retries = -1;  // -1: not shown
};

// Reads the frames at the start of `text`, each "\r", the line and "\x1b[K",
// skipping the blankings ("\r\x1b[K") between them, into `frames`. Each must
// be the very text that its values give when written again. What is left
// after the last whole frame comes back: "" when the text is frames only.
std::string read_frames(std::string text, std::vector<Frame> &frames) {
    const std::string blank = "\r\x1b[K";
    for (;;) {
        while (text.compare(0, blank.size(), blank) == 0) text.erase(0, blank.size());
        Frame f;
        int used = 0;
        if (sscanf(text.c_str(),
                   "\rkavelin-dist: %d of %d tasks done, %d running, %d waiting; %llu points "
                   "merged; %lu:%lu:%lu%n",
                   &f.done, &f.total, &f.running, &f.waiting, &f.merged, &f.hours, &f.minutes,
                   &f.seconds, &used) != 8 ||
            used == 0)
            return text;
        char again[200];
        snprintf(again, sizeof again,
                 "\rkavelin-dist: %d of %d tasks done, %d running, %d waiting; %llu points "
                 "merged; %lu:%02lu:%02lu",
                 f.done, f.total, f.running, f.waiting, f.merged, f.hours, f.minutes, f.seconds);
        std::string frame = again;
        if (text.compare(0, frame.size(), frame) != 0 || f.minutes > 59 || f.seconds > 59)
            return text;
        if (sscanf(text.c_str() + frame.size(), "; %d retr", &f.retries) == 1) {
            snprintf(again, sizeof again, "; %d %s", f.retries,
                     f.retries == 1 ? "retry" : "retries");
            frame += again;
        }
        frame += "\x1b[K";
        if (text.compare(0, frame.size(), frame) != 0) return text;
        frames.push_back(f);
        text.erase(0, frame.size());
    }
}

// The records of every tile that the single run left in `dir`.
uint64_t tile_records(const std::string &dir) {
    uint64_t records = 0;
    for (const auto &[name, bytes] : tree(dir)) {
        if (name.rfind("t_R", 0) != 0 || bytes.size() < 111) continue;
        uint32_t n = 0;
        memcpy(&n, bytes.data() + 107, sizeof n);
        records += n;
    }
    return records;
}

// What every frame of a run must show: its tasks in all, each done, running or
// waiting, never fewer done than before, no more points merged than the tiles
// hold, and the retries on the Slurm engine (which retries a task whose node
// is lost) only.
void expect_frames_of_the_run(const std::vector<Frame> &frames, int tasks, uint64_t records,
                              const std::string &engine) {
    int done_before = 0;
    for (const Frame &f : frames) {
        EXPECT_EQ(f.total, tasks);
        EXPECT_EQ(f.done + f.running + f.waiting, tasks);
        EXPECT_GE(f.running, 0);
        EXPECT_GE(f.waiting, 0);
        EXPECT_GE(f.done, done_before);
        EXPECT_LE(f.merged, records);
        EXPECT_EQ(f.retries >= 0, engine == "slurm");
        done_before = f.done;
    }
}

// With standard error on a terminal: the single run's standard output, and
// on the terminal only the driver's live line (the parts' progress lines,
// each on its own slice, would run into each other there), redrawn in place,
// blanked while the parts' report goes to standard output (a run slower than
// a redraw shows it again after that) and at the end. Its counts are of this
// run: six tasks, never fewer done than before.
class OnATerminal : public OnEngine {};

TEST_P(OnATerminal, ShowsOnlyTheDriversLine) {
    const Survey2 survey = blocks(6, 3, 40);
    const std::vector<std::string> args{"list.txt", "t_", "70", "-b", "2"};
    const SideBySide side(survey, args);
    const ChildRun got =
        dist_streams({"--parts", "3"}, args, side.dir.path(), ErrorStream::Terminal);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(side.whole.out));
    const std::string blank = "\r\x1b[K";
    ASSERT_GE(got.err.size(), blank.size()) << got.err;
    EXPECT_EQ(got.err.substr(got.err.size() - blank.size()), blank);
    const uint64_t records = tile_records(side.single.path());
    ASSERT_GT(records, 240u);  // the buffer puts some points in two tiles
    std::vector<Frame> frames;
    EXPECT_EQ(read_frames(got.err.substr(0, got.err.size() - blank.size()), frames), "") << got.err;
    EXPECT_GE(frames.size(), 1u) << got.err;
    expect_frames_of_the_run(frames, 6, records, GetParam());
}

// A task is done once it has ended, with what it does after its record: a
// merge task held there (KAVELIN_DIST_TEST_PAUSE), before it removes the
// parts' tile files it used, shows as running, the parts as done. Let go, it
// ends the run as the single run ends.
TEST_P(OnATerminal, CountsATaskDoneOnlyOnceItsCleanUpIsDone) {
    const Survey2 survey = blocks(6, 3, 40);
    const std::vector<std::string> args{"list.txt", "t_", "70", "-b", "2"};
    const SideBySide side(survey, args);
    std::vector<std::string> words = engine_options(GetParam());
    words.insert(words.end(), {"--parts", "3", "--merge-tasks", "1", "--work", "w", "--"});
    words.insert(words.end(), args.begin(), args.end());
    StartedChild run = start_kavelin_dist(words, side.dir.path(), ErrorStream::Terminal,
                                          {{"KAVELIN_DIST_TEST_PAUSE", "merge:1"}});
    const std::string paused = side.dir / "w/merge-0001/paused";
    struct stat st;
    auto wait_until = [&run](const std::function<bool()> &ready) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!ready() && !run.ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ready();
    };
    ASSERT_TRUE(wait_until([&] { return stat(paused.c_str(), &st) == 0; }))
        << "the merge task did not pause";
    ASSERT_EQ(stat((side.dir / "w/merge-0001/record").c_str(), &st), 0);
    // The frames drawn while it waits: at least one, from the first after
    // the pause began.
    const size_t from = run.err_so_far().size();
    std::string drawn;
    std::vector<Frame> frames;
    ASSERT_TRUE(wait_until([&] {
        const std::string err = run.err_so_far();
        const size_t first = err.find("\rkavelin-dist: ", from);
        drawn = first == std::string::npos ? "" : err.substr(first);
        frames.clear();
        read_frames(drawn, frames);
        return !frames.empty();
    })) << run.err_so_far();
    ASSERT_EQ(unlink(paused.c_str()), 0);
    for (const Frame &f : frames) {
        EXPECT_EQ(f.done, 3) << drawn;
        EXPECT_EQ(f.running, 1) << drawn;
        EXPECT_EQ(f.waiting, 0) << drawn;
    }

    const ChildRun got = run.wait();
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(side.whole.out));
    EXPECT_TRUE(tree(side.dir.path()) == tree(side.single.path()))
        << tree_difference(tree(side.dir.path()), tree(side.single.path()));
    const std::string blank = "\r\x1b[K";
    ASSERT_GE(got.err.size(), blank.size()) << got.err;
    frames.clear();
    EXPECT_EQ(read_frames(got.err.substr(0, got.err.size() - blank.size()), frames), "") << got.err;
    expect_frames_of_the_run(frames, 4, tile_records(side.single.path()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Engines, OnATerminal, ::testing::Values("local", "slurm"), engine_name);

// The default split: as many parts as cores, as many merge tasks as parts.
class DefaultSplit : public OnEngine {};

TEST_P(DefaultSplit, IsTheSingleRunToo) {
    const Survey2 survey = blocks(20, 5, 30);
    const std::vector<std::string> args{"list.txt", "t_", "35", "-b", "2", "-s"};
    TempDir single;
    TempDir dir;
    lay_out(survey, single.path());
    lay_out(survey, dir.path());
    const RunResult want = run_kavelin(args, single.path());
    const RunResult got = dist({}, args, dir.path());
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(want.out));
    EXPECT_TRUE(tree(dir.path()) == tree(single.path()))
        << tree_difference(tree(dir.path()), tree(single.path()));
}

INSTANTIATE_TEST_SUITE_P(Engines, DefaultSplit, ::testing::Values("local", "slurm"), engine_name);

// ---- Failures -------------------------------------------------------------------

// Six inputs of equal size in three parts: entries 1-2, 3-4 and 5-6.
Survey2 six_inputs() {
    return blocks(6, 3, 30);
}
const std::vector<std::string> kSixArgs = {"list.txt", "t_", "60", "-b", "2", "-s"};
const std::vector<std::string> kThreeParts = {"--parts", "3", "--merge-tasks", "2"};

// Cuts the records of input k short after the header has been written:
// the survey reads headers only, so the plan accepts the input and its part
// finds the fault.
void truncate_input(Survey2 &s, size_t k) {
    s.inputs[k].second.claimed_points = static_cast<uint32_t>(s.inputs[k].second.points.size());
    s.inputs[k].second.points.resize(s.inputs[k].second.points.size() / 2);
}

struct Truncated {
    const char *label;
    std::vector<size_t> inputs;  // from 0
};

class PartFails : public OnEngine {};

TEST_P(PartFails, AsTheSingleRunDoesAndLeavesTheFolderAsItWas) {
    // The single run's report is kept to the first failure in list order,
    // whichever part finds its fault first.
    for (const Truncated &c :
         {Truncated{"in_the_first_part", {0}}, Truncated{"in_a_middle_part", {3}},
          Truncated{"in_the_last_part", {5}},
          Truncated{"in_the_second_inputs_of_two_parts", {1, 3}},
          Truncated{"in_the_first_inputs_of_two_parts", {2, 4}}}) {
        SCOPED_TRACE(c.label);
        Survey2 survey = six_inputs();
        for (size_t k : c.inputs) truncate_input(survey, k);
        // An existing tile and index file, which the split run leaves alone.
        survey.extra = [](const std::string &dir) {
            write_file(dir + "/t_R1C1.las", Bytes(50, 0x33));
            write_file(dir + "/t__Tiles.shp", Bytes(50, 0x44));
        };
        const SideBySide side(survey, kSixArgs);
        ASSERT_EQ(side.whole.status, 255) << side.whole.out;
        // Also as an engine that finishes later tasks first and stops all on a
        // failure: the parts stopped before the failing one are run again.
        std::vector<std::vector<std::string>> envs{{}};
        if (GetParam() == "local") envs.push_back({"KAVELIN_DIST_TEST_REVERSE=1"});
        for (const auto &env : envs) {
            SCOPED_TRACE(env.empty() ? "in task order" : "last task first");
            const RunResult got = dist(kThreeParts, kSixArgs, side.dir.path(), env);
            EXPECT_EQ(got.status, 255);
            EXPECT_EQ(got.out, side.whole.out);
            EXPECT_EQ(side.changes(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, PartFails, ::testing::Values("local", "slurm"), engine_name);

// A task that ends by a signal, as one killed by a scheduler or a person:
// the report of the parts before it, a line naming it, status -1, and the
// folder as it was (no temporary tile left either). What the task wrote to
// its standard error reaches the driver's.
struct Killed {
    const char *label;
    const char *hook;      // KAVELIN_DIST_TEST_KILL
    size_t report_inputs;  // inputs whose report comes first
    const char *message;
};

class TaskKilled : public OnEngine {};

TEST_P(TaskKilled, EndsTheRunAndLeavesTheFolderAsItWas) {
    for (const Killed &c :
         {Killed{"part", "part:2", 2,
                 "\nPart 2 of 3 (list entries 3 to 4) ended by signal 9 (Killed)\n"},
          Killed{"merge_task", "merge:1", 6, "\nMerge task 1 of 2 ended by signal 9 (Killed)\n"}}) {
        SCOPED_TRACE(c.label);
        Survey2 survey = six_inputs();
        survey.extra = [](const std::string &dir) {
            write_file(dir + "/t_R2C2.las", Bytes(50, 0x33));
        };
        const SideBySide side(survey, kSixArgs);
        const ChildRun got = dist_streams(kThreeParts, kSixArgs, side.dir.path(), ErrorStream::File,
                                          {{"KAVELIN_DIST_TEST_KILL", c.hook}});
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.out, side.report_before_input(survey, c.report_inputs) + c.message);
        EXPECT_EQ(got.err, std::string("kavelin-dist: KAVELIN_DIST_TEST_KILL ends ") + c.hook +
                               " with SIGKILL\n");
        EXPECT_EQ(side.changes(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, TaskKilled, ::testing::Values("local", "slurm"), engine_name);

// A run ended from outside while part 2 runs: the part killed by a person on
// this machine or its job cancelled with scancel on a cluster (then the
// report of the parts before it and a line naming it and how it ended), or
// the driver asked to stop (then a line saying so, and the part is stopped
// too). Status -1 and the folder as it was, either way.
class EndedFromOutside : public OnEngine {};

TEST_P(EndedFromOutside, WhileAPartRunsEndsTheRunAndLeavesTheFolderAsItWas) {
    Survey2 survey = six_inputs();
    survey.extra = [](const std::string &dir) { write_file(dir + "/t_R2C2.las", Bytes(50, 0x33)); };
    for (const bool stop_the_driver : {false, true}) {
        SCOPED_TRACE(stop_the_driver ? "the driver stopped" : "the part ended");
        const SideBySide side(survey, kSixArgs);
        std::vector<std::string> options = kThreeParts;
        options.insert(options.end(), {"--work", "w"});
        std::future<RunResult> run = std::async(std::launch::async, [&] {
            return dist(options, kSixArgs, side.dir.path(), {"KAVELIN_DIST_TEST_HOLD=part:2"});
        });
        // The held part names its Slurm job and its process. (A run whose
        // part never holds ends by itself.)
        const std::string held = wait_for_text(side.dir / "w/part-0002/held", 120, [&] {
            return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        EXPECT_FALSE(held.empty()) << "part 2 did not reach its hold point";
        const std::string job = held.substr(0, held.find('\n'));
        const pid_t pid = static_cast<pid_t>(atol(held.c_str() + held.find('\n') + 1));
        EXPECT_GT(pid, 0) << held;
        // Part 2 holds entries 3 and 4: its report would follow the third
        // input's progress line.
        std::string head =
            side.report_before_input(survey, 2) + "\nPart 2 of 3 (list entries 3 to 4) ";
        std::string ended;
        if (stop_the_driver) {
            const std::vector<pid_t> driver = child_processes();
            EXPECT_EQ(driver.size(), 1u);
            if (driver.size() == 1) kill(driver[0], SIGTERM);
            head = side.report_before_input(survey, 0);
            // The single run's message and status for a stop; the tile
            // files are as they were.
            ended = "\nStopped by SIGTERM: the tiles of prefix t_ are incomplete\n";
        } else if (GetParam() == "slurm") {
            EXPECT_FALSE(job.empty()) << held;
            command_output("scancel " + job);
            ended = "was cancelled (Slurm job ";
        } else {
            if (pid > 0) kill(pid, SIGTERM);
            ended = "ended by signal 15 (Terminated)\n";
        }
        const RunResult got = run.get();
        ASSERT_FALSE(held.empty());

        EXPECT_EQ(got.status, stop_the_driver ? 128 + SIGTERM : 255);
        EXPECT_EQ(got.out.substr(0, head.size() + ended.size()), head + ended) << got.out;
        if (GetParam() == "slurm" && !stop_the_driver) {
            // "... (Slurm job 12_1 CANCELLED by 0)": the element of the job array.
            EXPECT_NE(got.out.find("_1 CANCELLED", head.size()), std::string::npos) << got.out;
            EXPECT_EQ(got.out.find('\n', head.size()), got.out.size() - 1) << got.out;
        } else {
            EXPECT_EQ(got.out, head + ended);
        }
        EXPECT_TRUE(pid <= 0 || process_ended(pid)) << "part 2 still runs";
        EXPECT_EQ(side.changes(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EndedFromOutside, ::testing::Values("local", "slurm"),
                         engine_name);

// A submission that sbatch refuses (here: a partition the cluster does not
// have) ends the run with sbatch's reason and status -1 before any task
// runs, and leaves the folder as it was.
class SubmissionRefused : public OnEngine {};

TEST_P(SubmissionRefused, EndsTheRunWithSbatchsReason) {
    const Survey2 survey = six_inputs();
    const SideBySide side(survey, kSixArgs);

    const RunResult got = dist({"--parts", "2", "--sbatch-args", "--partition=no-such-partition"},
                               kSixArgs, side.dir.path());

    EXPECT_EQ(got.status, 255);
    // The plan's report, up to the first input's progress line, then sbatch's reason.
    const std::string head = side.report_before_input(survey, 0) +
                             "\nThe slurm engine failed: sbatch refused stage parts: ";
    EXPECT_EQ(got.out.substr(0, head.size()), head) << got.out;
    EXPECT_NE(got.out.find("partition", head.size()), std::string::npos) << got.out;
    const std::string tail = "; the tile files are as they were\n";
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail) << got.out;
    EXPECT_EQ(side.changes(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, SubmissionRefused, ::testing::Values("slurm"), engine_name);

// Tile files the single run cannot create or write: the same message and
// status (these surveys have one input, so the whole report comes first in
// both runs).
struct TileFault {
    const char *label;
    std::string prefix;
    std::function<void(const std::string &)> setup;
};

class TileFileFault : public OnEngine {};

TEST_P(TileFileFault, IsTheSingleRunsFailure) {
    for (const TileFault &c :
         {TileFault{"prefix_in_missing_folder", "nodir/t_", nullptr},
          TileFault{"tile_name_is_a_folder", "t_",
                    [](const std::string &d) { mkdir((d + "/t_R1C1.las").c_str(), 0755); }},
          TileFault{"tile_name_is_a_full_device", "t_", [](const std::string &d) {
                        ASSERT_EQ(symlink("/dev/full", (d + "/t_R1C1.las").c_str()), 0);
                    }}}) {
        SCOPED_TRACE(c.label);
        Survey2 survey;
        LasFile f;
        f.add(1, 1, 10);
        f.add(3, 2, 10);
        survey.inputs.emplace_back("a.las", f);
        survey.extra = c.setup;
        const std::vector<std::string> args{"list.txt", c.prefix, "10"};
        const SideBySide side(survey, args);
        ASSERT_EQ(side.whole.status, 255) << side.whole.out;
        const RunResult got = dist({"--parts", "2"}, args, side.dir.path());
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.out, side.whole.out);
        EXPECT_EQ(side.changes(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, TileFileFault, ::testing::Values("local", "slurm"), engine_name);

// What Kavelin refuses, kavelin-dist refuses with the same output before
// any task runs: nothing is written, no work folder is made.
class KavelinRefusal : public OnEngine {};

TEST_P(KavelinRefusal, IsRefusedTheSameWayBeforeAnyTask) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"list.txt", "t_"},
        {"list.txt", "t_", "0.05"},
        {"list.txt", "t_", "10", "-b", "6"},
        {"missing.txt", "t_", "10"},
        {"list.txt", "t_", "5"},  // an input reaching more than 99 tiles
        {"list.txt", "t_", "60", "-s", "-s"},
    };
    for (const auto &args : refused) {
        std::string label;
        for (const auto &a : args) label += a + " ";
        SCOPED_TRACE(label);
        const Survey2 survey = blocks(4, 2, 20);
        TempDir single;
        TempDir dir;
        lay_out(survey, single.path());
        lay_out(survey, dir.path());
        const RunResult want = run_kavelin(args, single.path());
        const RunResult got = dist({"--parts", "3"}, args, dir.path());
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(want.out));
        EXPECT_TRUE(tree(dir.path()) == tree(single.path()))
            << tree_difference(tree(dir.path()), tree(single.path()));
    }
    // An output name that is an input.
    const Survey2 survey = blocks(1, 1, 20);
    TempDir single;
    TempDir dir;
    lay_out(survey, single.path());
    lay_out(survey, dir.path());
    ASSERT_EQ(link((dir / "in_00.las").c_str(), (dir / "t_R1C1.las").c_str()), 0);
    ASSERT_EQ(link((single / "in_00.las").c_str(), (single / "t_R1C1.las").c_str()), 0);
    const auto before = tree(dir.path());
    const RunResult want = run_kavelin({"list.txt", "t_", "200"}, single.path());
    const RunResult got = dist({}, {"list.txt", "t_", "200"}, dir.path());
    EXPECT_EQ(want.status, 255);
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.out, want.out);
    EXPECT_TRUE(tree(dir.path()) == before);
    // A list that names one input twice, the second time by a link.
    for (const std::string &d : {dir.path(), single.path()}) {
        ASSERT_EQ(symlink("in_00.las", (d + "/again.las").c_str()), 0);
        write_text(d + "/twice.txt", "in_00.las\nagain.las\n");
    }
    const auto unchanged = tree(dir.path());
    const RunResult twice = run_kavelin({"twice.txt", "t_", "200"}, single.path());
    const RunResult twice_dist = dist({"--parts", "2"}, {"twice.txt", "t_", "200"}, dir.path());
    EXPECT_EQ(twice.status, 255);
    EXPECT_EQ(twice.out, banner_text() + "\nSame file name (again.las) has been specified twice\n");
    EXPECT_EQ(twice_dist.status, 255);
    EXPECT_EQ(twice_dist.out, twice.out);
    EXPECT_TRUE(tree(dir.path()) == unchanged) << tree_difference(tree(dir.path()), unchanged);
}

INSTANTIATE_TEST_SUITE_P(Engines, KavelinRefusal, ::testing::Values("local", "slurm"), engine_name);

// ---- kavelin-dist's own options -----------------------------------------------------

std::string dist_usage() {
    return "\nUsage:\n"
           "kavelin-dist [--engine local|slurm] [--parts N] [--merge-tasks M] [--work DIR]\n"
           "             [--sbatch-args \"ARGS\"] [--retries K] [--keep-work]\n"
           "             -- <Kavelin arguments>\n"
           "kavelin-dist [--engine local|slurm] [--sbatch-args \"ARGS\"] [--retries K]\n"
           "             [--keep-work] --resume DIR [-- <Kavelin arguments>]\n\n"
           "  --engine local|slurm  run the tasks as processes here (default) or as Slurm jobs\n"
           "  --parts N             tile the list in N slices (default: the number of cores)\n"
           "  --merge-tasks M       merge the tiles in M tasks (default: the number of parts)\n"
           "  --work DIR            the work folder to create (default: beside the tiles)\n"
           "  --sbatch-args \"ARGS\"  options for every sbatch submission (slurm only)\n"
           "  --retries K           times a task whose node is lost runs again (default 2)\n"
           "  --resume DIR          carry on with the run of the work folder DIR\n"
           "  --keep-work           keep the work folder after the run\n\n";
}

TEST(DistOptions, RefusalsPrintTheMessageAndTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"list.txt", "t_", "10"}, "\nThe Kavelin arguments must follow \"--\"\n"},
        {{}, "\nThe Kavelin arguments must follow \"--\"\n"},
        {{"--parts", "4"}, "\nThe Kavelin arguments must follow \"--\"\n"},
        {{"--fast", "--", "list.txt", "t_", "10"}, "\nUnknown option --fast\n"},
        {{"--parts", "0", "--", "list.txt", "t_", "10"},
         "\nThe value of --parts must be a whole number from 1 to 65535; you gave 0\n"},
        {{"--parts", "65536", "--"},
         "\nThe value of --parts must be a whole number from 1 to 65535; you gave 65536\n"},
        {{"--merge-tasks", "2.5", "--"},
         "\nThe value of --merge-tasks must be a whole number from 1 to 65535; you gave 2.5\n"},
        {{"--parts", "--", "list.txt"}, "\nNo value follows the --parts option\n"},
        {{"--work"}, "\nNo value follows the --work option\n"},
        {{"--engine", "ssh", "--"}, "\nThe engine must be local or slurm; you gave ssh\n"},
        {{"--parts", "2", "--parts", "3", "--"}, "\nOption --parts is given more than once\n"},
        {{"--keep-work", "--keep-work", "--"}, "\nOption --keep-work is given more than once\n"},
        {{"--sbatch-args", "-p debug", "--"}, "\n--sbatch-args needs --engine slurm\n"},
        {{"--retries", "-1", "--"},
         "\nThe value of --retries must be a whole number from 0 to 65535; you gave -1\n"},
        {{"--retries", "65536", "--"},
         "\nThe value of --retries must be a whole number from 0 to 65535; you gave 65536\n"},
        {{"--resume", "w", "--parts", "2"},
         "\n--parts cannot go with --resume: the work folder holds its run\n"},
        {{"--work", "v", "--resume", "w"},
         "\n--work cannot go with --resume: the work folder holds its run\n"},
        // Options that the Slurm engine sets itself, and quoting, which
        // would not mean what it means in a shell.
        {{"--engine", "slurm", "--sbatch-args", "-p debug --output=log", "--", "list.txt"},
         "\n--sbatch-args: --output=log is set by kavelin-dist itself\n"},
        {{"--engine", "slurm", "--sbatch-args", "-d afterok:12", "--"},
         "\n--sbatch-args: -d is set by kavelin-dist itself\n"},
        {{"--engine", "slurm", "--sbatch-args", "--comment='two words'", "--"},
         "\n--sbatch-args: quotes and backslashes are not supported (found ' in "
         "\"--comment='two words'\"); the options are split at white space only\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const RunResult r = run_kavelin_dist(c.args, dir.path());
        EXPECT_EQ(r.out, c.message + dist_usage());
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(tree(dir.path()).empty());
    }
    TempDir dir;
    const RunResult help = run_kavelin_dist({"--help"}, dir.path());
    EXPECT_EQ(help.out, dist_usage());
    EXPECT_EQ(help.status, 0);
}

// Without the Slurm commands, --engine slurm is refused before the plan:
// nothing is printed but the reason, nothing is written.
TEST(DistOptions, SlurmEngineNeedsTheSlurmCommands) {
    const Survey2 survey = blocks(2, 2, 20);
    TempDir dir;
    lay_out(survey, dir.path());
    const auto before = tree(dir.path());
    const RunResult r = run_kavelin_dist({"--engine", "slurm", "--", "list.txt", "t_", "60"},
                                         dir.path(), {"PATH=" + dir.path()});
    EXPECT_EQ(r.out,
              "\nThe slurm engine cannot be used: the Slurm command sbatch is not in PATH\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(tree(dir.path()) == before);
}

// The work folder: made where --work says, refused when it exists, kept
// with --keep-work (holding each part's report), otherwise removed.
TEST(DistOptions, WorkFolder) {
    const Survey2 survey = blocks(4, 2, 20);
    const std::vector<std::string> args{"--", "list.txt", "t_", "60"};
    {
        TempDir dir;
        lay_out(survey, dir.path());
        std::vector<std::string> words{"--parts", "2", "--work", "w", "--keep-work"};
        words.insert(words.end(), args.begin(), args.end());
        const RunResult r = run_kavelin_dist(words, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const auto t = tree(dir.path());
        EXPECT_EQ(t.count("w/plan"), 1u);
        ASSERT_EQ(t.count("w/part-0001/stdout"), 1u);
        ASSERT_EQ(t.count("w/part-0002/stdout"), 1u);
        EXPECT_NE(r.out.find(t.at("w/part-0001/stdout") + t.at("w/part-0002/stdout")),
                  std::string::npos);
        // A work folder that exists is not taken.
        const RunResult again = run_kavelin_dist(words, dir.path());
        EXPECT_EQ(again.status, 255);
        EXPECT_NE(again.out.find("\nCannot create the work folder w: File exists\n"),
                  std::string::npos)
            << again.out;
    }
    {
        TempDir dir;
        lay_out(survey, dir.path());
        std::vector<std::string> words{"--parts", "2", "--work", "w"};
        words.insert(words.end(), args.begin(), args.end());
        const RunResult r = run_kavelin_dist(words, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(tree(dir.path()).count("w"), 0u);
    }
}

// A merge whose parts together would put more than 4294967295 records in a
// tile is refused with the single run's message, naming the final tile; the
// final tile is left alone and no temporary file stays. The parts' tile
// headers are made to claim that many (the merge combines their counts
// before it looks at their sizes).
TEST(DistMerge, RefusesATileOfMoreThan32BitsOfRecords) {
    const Survey2 survey = blocks(2, 2, 20);
    TempDir dir;
    lay_out(survey, dir.path());
    // One tile across both inputs: both parts hold it.
    const RunResult r = run_kavelin_dist({"--parts", "2", "--merge-tasks", "1", "--work", "w",
                                          "--keep-work", "--", "list.txt", "t_", "300"},
                                         dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto finished = tree(dir.path());
    // A merge task run again first forgets its record, which no longer holds.
    finished.erase("w/merge-0001/record");
    for (const char *part : {"w/part-0001/R1C1.las", "w/part-0002/R1C1.las"}) {
        Bytes tile = read_file(dir / part);
        ASSERT_GE(tile.size(), 227u);
        const uint32_t claimed = 2147483648u;
        memcpy(tile.data() + 107, &claimed, sizeof claimed);
        write_file(dir / part, tile);
    }
    const RunResult merge = run_kavelin_dist({"--run-merge", dir / "w", "1"}, dir.path());
    EXPECT_EQ(merge.out, "\nTile file t_R1C1.las would hold more than 4294967295 point records\n");
    EXPECT_EQ(merge.status, 255);
    auto after = tree(dir.path());
    for (const char *part : {"w/part-0001/R1C1.las", "w/part-0002/R1C1.las"}) after.erase(part);
    auto expected = finished;
    for (const char *part : {"w/part-0001/R1C1.las", "w/part-0002/R1C1.las"}) expected.erase(part);
    EXPECT_TRUE(after == expected) << tree_difference(after, expected);
}

}  // namespace
