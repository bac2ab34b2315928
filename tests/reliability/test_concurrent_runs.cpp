// Runs that meet on one tile prefix: one run at a time per prefix and
// folder, for Kavelin, for kavelin-dist and for the two together, on LAS
// 1.4 inputs (-x) too.
//
// A run that finds another live run on its prefix is refused at once, with
// the banner and a message naming the prefix, its folder and the other run,
// status 255, and changes nothing in the folder; runs on other prefixes of
// the folder go on side by side; a lock left by a run that died (SIGKILL, or
// a node that was lost) never stands in the way. The holder is caught while
// it holds the lock: the test stops it (SIGSTOP) once its lock file names it,
// and lets it go on after the other run. Whatever the case, the holder's run
// and the next run of the refused command give exactly the bytes and the
// report of a run in a clean folder.
//
// And kavelin-dist runs killed (SIGKILL) at points found by bytes, each
// followed at once by the next run, while the killed run's tasks are still
// ending: the next run leaves exactly a clean folder's result, every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corner_survey.h"
#include "file_trees.h"
#include "kavelin_run.h"
#include "las_fixture.h"
#include "run_points.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 120;

// The survey is the corner survey (corner_survey.h): a run lasts long enough
// for the test to catch it holding its lock, and to kill it part-way.

// How the first run holds the prefix when the second comes.
enum class Holder {
    live,       // running (stopped by the test while it holds the lock)
    dead,       // killed (SIGKILL) part-way: its lock file stays
    elsewhere,  // a run on another node: its lock file, held by the test
    lost,       // a run on a node that was lost: its lock file, held by nobody
};

struct TwoRunsCase {
    const char *name;
    Holder holder;
    Program first;   // the holder's program (live and dead holders)
    Program second;  // the run that comes
    const char *second_prefix;
    bool refused;
    bool las14 = false;  // both runs on the LAS 1.4 survey, with -x
};

void PrintTo(const TwoRunsCase &c, std::ostream *os) {
    *os << c.name;
}

const TwoRunsCase kCases[] = {
    {"two_kavelin", Holder::live, Program::kavelin, Program::kavelin, "out/p_", true},
    {"two_kavelin_another_spelling", Holder::live, Program::kavelin, Program::kavelin, "./out//p_",
     true},
    {"two_kavelin_other_prefixes", Holder::live, Program::kavelin, Program::kavelin, "out/q_",
     false},
    {"two_dist", Holder::live, Program::dist, Program::dist, "out/p_", true},
    {"two_dist_other_prefixes", Holder::live, Program::dist, Program::dist, "out/q_", false},
    {"dist_while_kavelin", Holder::live, Program::kavelin, Program::dist, "out/p_", true},
    {"kavelin_while_dist", Holder::live, Program::dist, Program::kavelin, "out/p_", true},
    {"dist_while_kavelin_other_prefixes", Holder::live, Program::kavelin, Program::dist, "out/q_",
     false},
    {"kavelin_after_dead_kavelin", Holder::dead, Program::kavelin, Program::kavelin, "out/p_",
     false},
    {"dist_after_dead_kavelin", Holder::dead, Program::kavelin, Program::dist, "out/p_", false},
    {"dist_after_dead_dist", Holder::dead, Program::dist, Program::dist, "out/p_", false},
    {"kavelin_while_another_node_holds", Holder::elsewhere, Program::kavelin, Program::kavelin,
     "out/p_", true},
    {"dist_while_another_node_holds", Holder::elsewhere, Program::kavelin, Program::dist, "out/p_",
     true},
    {"kavelin_after_a_lost_node", Holder::lost, Program::kavelin, Program::kavelin, "out/p_",
     false},
    {"dist_after_a_lost_node", Holder::lost, Program::kavelin, Program::dist, "out/p_", false},
    {"dist_while_kavelin_las14", Holder::live, Program::kavelin, Program::dist, "out/p_", true,
     true},
};

// A lock file as a run on the node "far-node" leaves it.
const char kFarLock[] =
    "kavelin tile prefix lock\nprogram Kavelin\nhost far-node\nboot "
    "00000000-0000-0000-0000-000000000000\npid 4242\nstart 1234\nend\n";

struct Reference {
    std::string out;                     // the elapsed time masked
    std::map<std::string, Bytes> files;  // under out/
};

class TwoRuns : public ::testing::TestWithParam<TwoRunsCase> {
  protected:
    static void SetUpTestSuite() {
        // Tasks left by a killed driver become this process's children.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        survey_ = new TempDir;
        write_corner_survey(*survey_, "list.txt");
        write_corner_survey(*survey_, "list14.txt", true, "x");
    }
    static void TearDownTestSuite() {
        delete survey_;
        survey_ = nullptr;
    }

  public:
    static std::vector<std::string> args(Program p, const std::string &prefix, bool las14 = false) {
        std::vector<std::string> a = program_args(
            p, {"--parts", "2", "--merge-tasks", "2"},
            {*survey_ / (las14 ? "list14.txt" : "list.txt"), prefix, "5", "-b", "0.5", "-s"});
        if (las14) a.push_back("-x");
        return a;
    }
    // A run in a clean folder.
    static Reference reference(Program p, const std::string &prefix, bool las14 = false) {
        const RunResult r =
            run_in_clean_folder(program_path(p), args(p, prefix, las14), kTimeLimit);
        EXPECT_EQ(r.status, 0) << r.out;
        return {mask_elapsed(r.out), r.files};
    }

  protected:
    static TempDir *survey_;
};

TempDir *TwoRuns::survey_ = nullptr;

void expect_files(const std::string &dir, const std::map<std::string, Bytes> &want,
                  const char *what) {
    SCOPED_TRACE(what);
    const std::map<std::string, Bytes> got = list_files(dir);
    for (const auto &[name, bytes] : want) {
        const auto at = got.find(name);
        EXPECT_TRUE(at != got.end() && at->second == bytes) << name;
    }
    for (const auto &[name, bytes] : got) EXPECT_TRUE(want.count(name)) << name << " left";
    EXPECT_EQ(folders_in(dir), std::vector<std::string>{});
}

TEST_P(TwoRuns, OneRunAtATimePerPrefix) {
    const TwoRunsCase &c = GetParam();
    const Reference first_ref = reference(c.first, "out/p_", c.las14);
    const Reference second_ref = reference(c.second, c.second_prefix, c.las14);
    const bool same_files = std::string(c.second_prefix) != "out/q_";

    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    const std::string lock = lock_file(dir.path(), "out/p_");
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((dir / "out").c_str(), resolved), nullptr);
    const std::string folder = resolved;

    std::optional<StartedChild> holder;
    int held_fd = -1;
    std::string owner;
    if (c.holder == Holder::live || c.holder == Holder::dead) {
        holder = start_child(program_path(c.first), args(c.first, "out/p_", c.las14),
                             {.dir = dir.path(),
                              .input = "",
                              .err = ErrorStream::Pipe,
                              .timeout_seconds = kTimeLimit});
        const pid_t pid = holder->pid();
        owner = std::string(program_name(c.first)) + ", process " + std::to_string(pid);
        if (c.holder == Holder::live) {
            ASSERT_TRUE(watch_until(*holder, [&] { return lock_names(lock, pid); }))
                << "the run ended before it was seen holding its lock";
            kill(pid, SIGSTOP);
            ASSERT_TRUE(lock_names(lock, pid));
        } else {
            // Killed once it has written a third of a clean run's files.
            uint64_t whole = 0;
            for (const auto &[name, bytes] : first_ref.files) whole += bytes.size();
            ASSERT_TRUE(watch_until(*holder, [&] { return bytes_under(dir / "out") >= whole / 3; }))
                << "the run ended before it was killed";
            kill(pid, SIGKILL);
            holder->wait();
            holder.reset();
            ASSERT_TRUE(lock_names(lock, pid)) << "a killed run leaves its lock file";
        }
    } else {
        write_text(lock, kFarLock);
        owner = "Kavelin, process 4242 on far-node";
        if (c.holder == Holder::elsewhere) {
            held_fd = open(lock.c_str(), O_RDWR);
            ASSERT_GE(held_fd, 0);
            ASSERT_EQ(flock(held_fd, LOCK_EX | LOCK_NB), 0);
        }
    }

    // The second run, while the first holds the prefix.
    const auto before = tree(dir / "out");
    const ChildRun second = run_program(
        program_path(c.second), args(c.second, c.second_prefix, c.las14), dir.path(), kTimeLimit);
    if (c.refused) {
        EXPECT_EQ(second.status, 255) << second.out;
        EXPECT_EQ(second.out, banner_text() + "\nThe tile prefix " + c.second_prefix +
                                  " in the folder " + folder + " is in use by another run (" +
                                  owner + "); this run has changed nothing\n");
        EXPECT_EQ(tree_difference(tree(dir / "out"), before), "") << "the refused run changed it";
    } else {
        EXPECT_EQ(second.status, 0) << second.out;
        EXPECT_EQ(mask_elapsed(second.out), second_ref.out);
    }
    EXPECT_EQ(second.err, "");

    // The first run goes on to its end.
    if (holder) {
        kill(holder->pid(), SIGCONT);
        const ChildRun first = holder->wait();
        EXPECT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(mask_elapsed(first.out), first_ref.out);
    }
    if (held_fd >= 0) close(held_fd);  // that node is lost: its lock goes, its file stays
    reap_all_children();

    // What the folder holds: the clean results of the runs that ran.
    std::map<std::string, Bytes> want = second_ref.files;
    if (!same_files) want.insert(first_ref.files.begin(), first_ref.files.end());
    if (c.refused) {
        if (c.holder == Holder::live) {
            expect_files(dir / "out", first_ref.files, "after the holder's run");
        }
        const ChildRun again =
            run_program(program_path(c.second), args(c.second, c.second_prefix, c.las14),
                        dir.path(), kTimeLimit);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(mask_elapsed(again.out), second_ref.out);
    }
    expect_files(dir / "out", want, "at the end");
}

INSTANTIATE_TEST_SUITE_P(Prefixes, TwoRuns, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TwoRunsCase> &info) {
                             return std::string(info.param.name);
                         });

// The lock file's name taken by something else (the list itself, a folder,
// a link): the run is refused, naming it, before it reads or writes anything
// more, and nothing is changed.
struct TakenName {
    const char *label;
    const char *list;  // the list file named on the command line
    std::function<void(const TempDir &)> make;
};

void PrintTo(const TakenName &c, std::ostream *os) {
    *os << c.label;
}

class PrefixLockName : public ::testing::TestWithParam<TakenName> {};

TEST_P(PrefixLockName, IsRefusedAndLeftAlone) {
    const TakenName &c = GetParam();
    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    LasFile f;
    f.add(1, 1, 1, 1, 1);
    f.add(9, 9, 1, 1, 1);
    write_las(dir / "a.las", f);
    write_text(dir / "list.txt", "a.las\n");
    c.make(dir);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath((dir / "out").c_str(), resolved), nullptr);
    const auto before = tree(dir.path());
    const ChildRun r = run_program(kavelin_path(), {c.list, "out/p_", "5"}, dir.path(), kTimeLimit);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner_text() + "\nCannot lock the tile prefix: " + resolved +
                         "/.p_.kavelin-lock is not a lock file of Kavelin; remove it or choose "
                         "another prefix\n");
    EXPECT_EQ(tree_difference(tree(dir.path()), before), "");
}

INSTANTIATE_TEST_SUITE_P(
    Taken, PrefixLockName,
    ::testing::Values(
        TakenName{"the_list", "out/.p_.kavelin-lock",
                  [](const TempDir &d) { write_text(d / "out/.p_.kavelin-lock", "../a.las\n"); }},
        TakenName{"a_folder", "list.txt",
                  [](const TempDir &d) { mkdir((d / "out/.p_.kavelin-lock").c_str(), 0755); }},
        TakenName{"a_link", "list.txt",
                  [](const TempDir &d) {
                      ASSERT_EQ(symlink("../list.txt", (d / "out/.p_.kavelin-lock").c_str()), 0);
                  }}),
    [](const ::testing::TestParamInfo<TakenName> &info) { return std::string(info.param.label); });

// kavelin-dist killed (SIGKILL) at points from the start to the index,
// found by the bytes under the output folder, and started again at once:
// the killed run's local tasks are still ending when the next run looks at
// its work folder. Each next run leaves exactly a clean folder's result.
TEST(KillAndRestart, TheNextRunNeverLeavesTheKilledRunsWork) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TempDir survey;
    write_corner_survey(survey, "list.txt");
    const std::vector<std::string> args = {
        "--parts", "4",  "--merge-tasks", "4", "--", survey / "list.txt", "out/p_",
        "5",       "-b", "0.5",           "-s"};
    const RunResult ref = run_in_clean_folder(kavelin_dist_path(), args, kTimeLimit);
    ASSERT_EQ(ref.status, 0) << ref.out;
    const std::map<std::string, Bytes> &ref_files = ref.files;
    uint64_t whole = 0;
    for (const auto &[name, bytes] : ref_files) whole += bytes.size();
    // The parts' tiles, the merge's and the index: about twice the tiles.
    const uint64_t written = 2 * whole;

    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    constexpr int kRounds = 12;
    int killed_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t point = written * static_cast<uint64_t>(round) / kRounds;
        StartedChild killed = start_child(kavelin_dist_path(), args,
                                          {.dir = dir.path(),
                                           .input = "",
                                           .err = ErrorStream::Pipe,
                                           .timeout_seconds = kTimeLimit});
        const pid_t pid = killed.pid();
        const std::string lock = lock_file(dir.path(), "out/p_");
        // From the lock's own bytes on.
        const bool reached = watch_until(
            killed, [&] { return lock_names(lock, pid) && bytes_under(dir / "out") >= point; });
        kill(pid, SIGKILL);
        killed.wait();
        if (!reached) continue;  // it ended first: a clean run, nothing to tear down
        ++killed_rounds;

        const ChildRun next = run_program(kavelin_dist_path(), args, dir.path(), kTimeLimit);
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(mask_elapsed(next.out), mask_elapsed(ref.out));
        reap_all_children();
        expect_files(dir / "out", ref_files, "after the next run");
    }
    // The last point lies near the end of a clean run; the others before it.
    EXPECT_GE(killed_rounds, kRounds - 1);
}

}  // namespace
