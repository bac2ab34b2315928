// Runs stopped by SIGINT, SIGTERM or SIGHUP part-way: Kavelin before its
// first record, in the middle of the distribution, during the header
// rewrite, during the index and during its virtual point cloud; kavelin-dist's
// driver before its first task, during the parts, during the merge and during
// the index; and Kavelin on LAS 1.4 inputs (-x) in the middle of the
// distribution. The point is found by the bytes the run has written (its
// lock file, its tiles, the parts' files, the merge's temporary tiles, the
// index files), as in test_killed_runs.cpp, and the signal sent then.
//
// A stopped run ends as a failed run ends at that point: Kavelin leaves its
// tiles as far as it got, each a beginning of what it would have received,
// under the headers a failure leaves; kavelin-dist leaves the prefix as it
// was. Either prints the lines of a clean run up to that point, whole, then
// a message naming the signal and what is incomplete, and ends with status
// 128 + the signal's number. The inputs are never changed, and the next run
// leaves exactly the files and prints exactly the report of a clean run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "file_trees.h"
#include "kavelin_run.h"
#include "las_fixture.h"
#include "run_points.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 120;

// 100 inputs over a field of 10 x 10 blocks of 4, each 1000 records and
// 0.2 beyond its block, tiled in tiles of 1 with a buffer of 0.1: some 1700
// tiles of a few hundred records each, so that the header rewrite lasts
// about as long as the distribution. The cases that stop a run before its
// first record take a longer list, with 900 inputs of one record each among
// the blocks, whose survey lasts long enough to be caught.
constexpr int kBlocks = 10;
constexpr int kSmallInputs = 900;

LasFile one_record_input(int k) {
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    f.vlr_count = 1;
    f.add(0.5 + (k % 30) * 1.3, 0.5 + (k / 30) * 1.3, 100, 1, 1);
    return f;
}
constexpr int kSide = 32;  // records a side of a block: 1024 - 24 = 1000 taken

LasFile block_input(int bx, int by) {
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    f.vlr_count = 1;
    int n = 0;
    for (int k = 0; k < kSide * kSide && n < 1000; ++k, ++n) {
        const double x = bx * 4.0 - 0.2 + (k % kSide) * 4.4 / (kSide - 1);
        const double y = by * 4.0 - 0.2 + (k / kSide) * 4.4 / (kSide - 1);
        f.add(x, y, 100 + k % 50, static_cast<uint8_t>(1 + k % 3), 3);
    }
    return f;
}

// The block as LAS 1.4 point format 6, its system as WKT in an extended
// VLR, which a tile gets after its records: the survey of -x.
LasFile block_input14(int bx, int by) {
    LasFile f = block_input(bx, by);
    f.version_minor = 4;
    f.format = 6;
    f.global_encoding = 1u << 4;
    f.vlrs.clear();
    f.vlr_count = 0;
    f.evlrs = wkt_evlr(kUtm33Wkt);
    f.evlr_count = 1;
    return f;
}

// The point of the signal, by what the run has written.
enum class Point {
    lock,         // its lock file: before its first record (and its first task)
    tiles,        // the tile files, a share of a clean run's
    rewrite,      // the first tile's final header: the headers are being rewritten
    part_files,   // kavelin-dist: the files under the work folder
    temporaries,  // kavelin-dist: the merge's temporary tiles
    index,        // the index files, a share of a clean run's
    dataset,      // the virtual point cloud, the index's last file, a share of a clean run's
};

struct StopCase {
    const char *name;
    Program program;
    Point point;
    double share;
    int signal_number;
    bool las14 = false;  // the blocks as LAS 1.4, tiled with -x
    bool long_list() const {
        return point == Point::lock;
    }
    // The survey: 0 the blocks, 1 the long list, 2 the blocks as LAS 1.4.
    int survey() const {
        return las14 ? 2 : long_list() ? 1 : 0;
    }
    // The bytes of a tile's public header.
    size_t header_bytes() const {
        return las14 ? 375 : 227;
    }
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

const StopCase kCases[] = {
    {"kavelin_before_the_first_record", Program::kavelin, Point::lock, 0, SIGINT},
    {"kavelin_mid_distribution", Program::kavelin, Point::tiles, 0.4, SIGTERM},
    {"kavelin_header_rewrite", Program::kavelin, Point::rewrite, 1.0, SIGHUP},
    {"kavelin_index", Program::kavelin, Point::index, 0.3, SIGINT},
    {"kavelin_virtual_point_cloud", Program::kavelin, Point::dataset, 0.3, SIGTERM},
    {"dist_before_the_first_task", Program::dist, Point::lock, 0, SIGTERM},
    {"dist_parts", Program::dist, Point::part_files, 0.3, SIGHUP},
    {"dist_merge", Program::dist, Point::temporaries, 0.3, SIGINT},
    {"dist_index", Program::dist, Point::index, 0.3, SIGTERM},
    {"kavelin_mid_distribution_las14", Program::kavelin, Point::tiles, 0.4, SIGHUP, true},
};

const char kPrefix[] = "out/p_";

bool is_tile(const std::string &name) {
    return name.size() > 7 && name.compare(0, 3, "p_R") == 0 &&
           name.compare(name.size() - 4, 4, ".las") == 0;
}

// The overview is written with the tiles; the virtual point cloud is the
// index's last file.
const char kOverview[] = "p__Tiles_overview.las";
const char kVpc[] = "p__Tiles.vpc";

bool is_index(const std::string &name) {
    return is_index_file(name, "p_");
}

const char *signal_name(int s) {
    return s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP";
}

std::string stopped(int s, bool index) {
    return std::string("\nStopped by ") + signal_name(s) +
           (index ? ": the tile index of prefix out/p_ is incomplete\n"
                  : ": the tiles of prefix out/p_ are incomplete\n");
}

struct Reference {
    std::string out;  // the elapsed time masked
    std::map<std::string, Bytes> files;
    uint64_t tile_bytes = 0;
    uint64_t index_bytes = 0;  // but the virtual point cloud's
    std::string first_tile;    // the south-west tile, whose header is rewritten first
    std::vector<std::string> index_files;
};

// The first `size` bytes of a file: its LAS header (fewer when it is shorter).
Bytes header_of(const std::string &path, size_t size) {
    Bytes header(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(header.data()), static_cast<std::streamsize>(size));
    header.resize(static_cast<size_t>(in.gcount()));
    return header;
}

// The bytes of the files of these names in `dir` (looked at one by one: the
// folder holds thousands of tiles).
uint64_t bytes_of(const std::string &dir, const std::vector<std::string> &names) {
    uint64_t total = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

class StoppedRun : public ::testing::TestWithParam<StopCase> {
  protected:
    static void SetUpTestSuite() {
        // The signals as a shell's foreground job gets them.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        survey_ = new TempDir;
        std::string list;
        for (int by = 0; by < kBlocks; ++by) {
            for (int bx = 0; bx < kBlocks; ++bx) {
                const std::string name =
                    "b" + std::to_string(by) + "_" + std::to_string(bx) + ".las";
                write_las(*survey_ / name, block_input(bx, by));
                list += *survey_ / name + "\n";
            }
        }
        write_text(*survey_ / "list.txt", list);
        for (int k = 0; k < kSmallInputs; ++k) {
            const std::string name = "s" + std::to_string(k) + ".las";
            write_las(*survey_ / name, one_record_input(k));
            list += *survey_ / name + "\n";
        }
        write_text(*survey_ / "long.txt", list);
        std::string list14;
        for (int by = 0; by < kBlocks; ++by) {
            for (int bx = 0; bx < kBlocks; ++bx) {
                const std::string name =
                    "x" + std::to_string(by) + "_" + std::to_string(bx) + ".las";
                write_las(*survey_ / name, block_input14(bx, by));
                list14 += *survey_ / name + "\n";
            }
        }
        write_text(*survey_ / "list14.txt", list14);
        for (int survey = 0; survey < 3; ++survey) {
            for (const Program p : {Program::kavelin, Program::dist}) {
                bool used = survey < 2;
                for (const StopCase &c : kCases)
                    used = used || (c.survey() == survey && c.program == p);
                if (!used) continue;
                const RunResult r =
                    run_in_clean_folder(program_path(p), args(p, survey), kTimeLimit);
                ASSERT_EQ(r.status, 0) << r.out;
                Reference &ref = refs_[survey][static_cast<int>(p)];
                ref.out = mask_elapsed(r.out);
                ref.files = r.files;
                for (const auto &[name, bytes] : ref.files) {
                    if (is_tile(name)) ref.tile_bytes += bytes.size();
                    if (is_tile(name) && ref.first_tile.empty()) ref.first_tile = name;
                    if (is_index(name) && name != kVpc) ref.index_bytes += bytes.size();
                    if (is_index(name) && name != kVpc) ref.index_files.push_back(name);
                }
            }
        }
    }
    static void TearDownTestSuite() {
        delete survey_;
        survey_ = nullptr;
    }

    static std::vector<std::string> args(Program p, int survey = 0) {
        const char *lists[] = {"list.txt", "long.txt", "list14.txt"};
        std::vector<std::string> a =
            program_args(p, {"--parts", "4", "--merge-tasks", "4"},
                         {*survey_ / lists[survey], kPrefix, "1", "-b", "0.1", "-s"});
        if (survey == 2) a.push_back("-x");
        return a;
    }

    static TempDir *survey_;
    static Reference refs_[3][2];  // [survey][program]
};

TempDir *StoppedRun::survey_ = nullptr;
Reference StoppedRun::refs_[3][2];

// The checksum-free comparison of the inputs: their bytes.
std::map<std::string, Bytes> inputs_of(const TempDir &survey) {
    return list_files(survey.path());
}

TEST_P(StoppedRun, EndsAsAFailedRunThereAndTheNextRunIsClean) {
    const StopCase &c = GetParam();
    const Reference &ref = refs_[c.survey()][static_cast<int>(c.program)];
    const std::vector<std::string> command = args(c.program, c.survey());
    const auto header = static_cast<long>(c.header_bytes());
    const std::map<std::string, Bytes> inputs = inputs_of(*survey_);

    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    // For kavelin-dist, a tile of an earlier run, which the run reaches: the
    // stopped run leaves it as it was.
    const std::string old_tile = "p_R01C01.las";
    ASSERT_TRUE(ref.files.count(old_tile));
    if (c.program == Program::dist) write_file(dir / ("out/" + old_tile), Bytes(100, 0x33));
    const auto before = tree(dir / "out");

    StartedChild run = start_child(
        program_path(c.program), command,
        {.dir = dir.path(), .input = "", .err = ErrorStream::Pipe, .timeout_seconds = kTimeLimit});
    const std::string lock = lock_file(dir.path(), kPrefix);
    const std::string out = dir / "out";
    const uint64_t tiles_at = static_cast<uint64_t>(c.share * static_cast<double>(ref.tile_bytes));
    const uint64_t index_at = static_cast<uint64_t>(c.share * static_cast<double>(ref.index_bytes));
    ASSERT_TRUE(ref.files.count(kVpc));
    const uint64_t vpc_at =
        static_cast<uint64_t>(c.share * static_cast<double>(ref.files.at(kVpc).size()));
    std::function<bool()> reached;
    switch (c.point) {
        case Point::lock:
            reached = [&] { return lock_names(lock, run.pid()); };
            break;
        case Point::tiles:
            reached = [&] { return bytes_under(out, is_tile) >= tiles_at; };
            break;
        case Point::rewrite:
            reached = [&] {
                const Bytes &whole = ref.files.at(ref.first_tile);
                return header_of(out + "/" + ref.first_tile, c.header_bytes()) ==
                       Bytes(whole.begin(), whole.begin() + header);
            };
            break;
        case Point::part_files:
            reached = [&] {
                return bytes_under(out, [](const std::string &n) { return !is_tile(n); }) >=
                       tiles_at;
            };
            break;
        case Point::temporaries:
            reached = [&] { return bytes_under(out, is_dist_temporary) >= tiles_at; };
            break;
        case Point::index:
            reached = [&] { return bytes_of(out, ref.index_files) >= index_at; };
            break;
        case Point::dataset:
            reached = [&] { return bytes_of(out, {kVpc}) >= vpc_at; };
            break;
    }
    const bool signalled = watch_until(run, reached);
    if (signalled) kill(run.pid(), c.signal_number);
    const ChildRun got = run.wait();
    ASSERT_TRUE(signalled) << "the run ended before its point:\n" << got.out;
    reap_all_children();

    // Status and report: a clean run's lines up to the stop, whole, then the message.
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.status, 128 + c.signal_number) << got.out;
    EXPECT_EQ(got.err, "");
    const bool index = c.point == Point::index || c.point == Point::dataset;
    const std::string message = stopped(c.signal_number, index);
    ASSERT_GE(got.out.size(), message.size()) << got.out;
    const std::string said = got.out.substr(0, got.out.size() - message.size());
    EXPECT_EQ(got.out.substr(said.size()), message) << got.out;
    EXPECT_EQ(ref.out.compare(0, said.size(), said), 0) << "not a clean run's beginning:\n" << said;
    auto up_to = [&](const std::string &line) { return ref.out.substr(0, ref.out.find(line)); };
    const std::string blanked = "\r" + std::string(78, ' ');
    if (c.point == Point::lock) {
        EXPECT_EQ(said, up_to("\rProcessing"));
    }
    if (c.point == Point::rewrite || c.point == Point::temporaries) {
        EXPECT_EQ(said, up_to(blanked));
    }
    // The index's files are written in a moment: a signal sent during the
    // shapefiles may land at the corner table's or the virtual point cloud's
    // stop point.
    if (c.point == Point::index && said != up_to("Saving tile corner coordinates")) {
        EXPECT_EQ(said, up_to("\nElapsed time"));
    }
    if (c.point == Point::dataset) {
        EXPECT_EQ(said, up_to("\nElapsed time"));
    }
    if (c.point == Point::tiles) {
        EXPECT_NE(said.find("\rProcessing"), std::string::npos);
        EXPECT_EQ(said.back(), '\n');
    }

    // What the folder holds.
    const std::map<std::string, Bytes> left = list_files(out);
    EXPECT_EQ(folders_in(out), std::vector<std::string>{});
    EXPECT_FALSE(left.count(".p_.kavelin-lock")) << "the lock file stays";
    if (c.program == Program::dist && !index) {
        EXPECT_EQ(tree_difference(tree(out), before), "") << "the prefix is not as it was";
    } else if (index) {
        // The tiles are final; each index file written is whole but the
        // virtual point cloud, which may be a beginning of the whole; one at
        // least is not there, or not whole.
        size_t short_of = 0;
        for (const auto &[name, bytes] : ref.files) {
            const auto at = left.find(name);
            if (is_index(name) && at == left.end()) {
                ++short_of;
                continue;
            }
            if (name == kVpc) {
                EXPECT_LE(at->second.size(), bytes.size());
                EXPECT_TRUE(std::equal(at->second.begin(), at->second.end(), bytes.begin()))
                    << name << " is not a beginning of the clean one";
                if (at->second.size() < bytes.size()) ++short_of;
                continue;
            }
            EXPECT_TRUE(at != left.end() && at->second == bytes) << name;
        }
        EXPECT_GE(short_of, 1u);
        if (c.point == Point::dataset) {
            EXPECT_TRUE(left.count(kVpc));
        }
        for (const auto &[name, bytes] : left) EXPECT_TRUE(ref.files.count(name)) << name;
    } else {
        // Kavelin's tiles so far: each one holds its creating input's bytes
        // before its points, then a beginning of the clean run's records.
        const TilingRun tiling = tiling_run(dir.path(), command);
        for (const std::string &f : check_run(tiling, false)) ADD_FAILURE() << f;
        size_t final_headers = 0;
        for (const auto &[name, bytes] : left) {
            if (name == kOverview) {
                // Taken with the tiles: a beginning of the clean one after its header.
                const Bytes &whole = ref.files.at(name);
                ASSERT_LE(bytes.size(), whole.size());
                EXPECT_TRUE(std::equal(bytes.begin() + header, bytes.end(), whole.begin() + header))
                    << name << " is not a beginning of the clean one";
                continue;
            }
            EXPECT_TRUE(is_tile(name)) << name << ": not a tile";
            if (!is_tile(name)) continue;
            const auto at = ref.files.find(name);
            const ParsedLas tile = parse_las(bytes);
            if (at == ref.files.end()) {
                EXPECT_TRUE(tile.records.empty()) << name << " holds records of no clean tile";
                continue;
            }
            const Bytes &whole = at->second;
            ASSERT_LE(bytes.size(), whole.size()) << name;
            EXPECT_TRUE(std::equal(bytes.begin() + header, bytes.end(), whole.begin() + header))
                << name << " is not a beginning of the clean tile";
            if (std::equal(bytes.begin(), bytes.begin() + header, whole.begin())) ++final_headers;
        }
        if (c.point == Point::lock) {
            EXPECT_EQ(tree_difference(tree(out), before), "");
        }
        if (c.point == Point::tiles) {
            EXPECT_EQ(final_headers, 0u);
        }
        if (c.point == Point::rewrite) {
            // Every record is in; the headers stop part of the way.
            EXPECT_GE(final_headers, 1u);
            for (const auto &[name, bytes] : ref.files) {
                if (!is_tile(name)) continue;
                EXPECT_TRUE(left.count(name) && left.at(name).size() == bytes.size()) << name;
            }
            EXPECT_LT(final_headers, left.size()) << "every header was rewritten";
        }
    }
    EXPECT_TRUE(inputs_of(*survey_) == inputs) << "an input or the list changed";

    // The next run.
    const ChildRun again = run_program(program_path(c.program), command, dir.path(), kTimeLimit);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(mask_elapsed(again.out), ref.out);
    const std::map<std::string, Bytes> after = list_files(out);
    for (const auto &[name, bytes] : ref.files) {
        const auto at = after.find(name);
        EXPECT_TRUE(at != after.end() && at->second == bytes) << name;
    }
    for (const auto &[name, bytes] : after) EXPECT_TRUE(ref.files.count(name)) << name << " left";
    EXPECT_EQ(folders_in(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

// A stop signal that a run was started with ignored (as under nohup) stays
// ignored: the run goes on to its clean end.
TEST_F(StoppedRun, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const Program p : {Program::kavelin, Program::dist}) {
        SCOPED_TRACE(program_name(p));
        const Reference &ref = refs_[0][static_cast<int>(p)];
        TempDir dir;
        mkdir((dir / "out").c_str(), 0755);
        signal(SIGHUP, SIG_IGN);
        StartedChild run = start_child(program_path(p), args(p),
                                       {.dir = dir.path(),
                                        .input = "",
                                        .err = ErrorStream::Pipe,
                                        .timeout_seconds = kTimeLimit});
        signal(SIGHUP, SIG_DFL);
        const uint64_t at = ref.tile_bytes / 4;
        const bool reached = watch_until(run, [&] { return bytes_under(dir / "out") >= at; });
        if (reached) kill(run.pid(), SIGHUP);
        const ChildRun got = run.wait();
        reap_all_children();
        EXPECT_TRUE(reached);
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(mask_elapsed(got.out), ref.out);
        EXPECT_TRUE(list_files(dir / "out") == ref.files);
    }
}

}  // namespace
