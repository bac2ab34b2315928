// Runs stopped by SIGKILL part-way: Kavelin, and kavelin-dist's driver, its
// parts and its merge task. The point of the kill is found by the bytes the
// run has written so far, not by time: the test starts the run and watches
// its output folder (every few hundred microseconds, the sizes of the files
// the case counts), and sends SIGKILL once they reach the case's share of
// what a run in a clean folder writes. The run may write a little more
// before the signal lands; nothing below depends on the exact byte.
//
// Whatever the point: the inputs are never changed, and the next run of the
// same command on the same folder leaves exactly the files and prints
// exactly the standard output of a run in a clean folder. A kavelin-dist
// whose driver was killed leaves its work folder and temporary tiles; its
// tasks run on to their end (the test waits for them: it is their subreaper),
// and the next run removes what they left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corner_survey.h"
#include "file_trees.h"
#include "kavelin_run.h"
#include "las_fixture.h"
#include "run_points.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 120;

// The survey is the corner survey (corner_survey.h): every stage of its run
// lasts many looks at the folder.

// What the case counts: every file under the output folder (the work
// folder's included), the merge's temporary tiles, or the index files.
enum class Measure { all_files, temporaries, index };
// Whom SIGKILL is sent to.
enum class Victim { run, parts, merge };

struct KillCase {
    const char *name;
    Program program;
    Measure measure;
    double share;  // of that measure in a clean run (the work folder's tiles for parts)
    Victim victim;
};

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.name;
}

const KillCase kCases[] = {
    {"kavelin_early_tiles", Program::kavelin, Measure::all_files, 0.2, Victim::run},
    {"kavelin_late_tiles", Program::kavelin, Measure::all_files, 0.8, Victim::run},
    {"kavelin_index", Program::kavelin, Measure::index, 0.3, Victim::run},
    {"kavelin_late_index", Program::kavelin, Measure::index, 0.9, Victim::run},
    {"driver_during_parts", Program::dist, Measure::all_files, 0.4, Victim::run},
    {"parts", Program::dist, Measure::all_files, 0.4, Victim::parts},
    {"driver_during_merge", Program::dist, Measure::temporaries, 0.4, Victim::run},
    {"merge", Program::dist, Measure::temporaries, 0.4, Victim::merge},
    {"driver_during_index", Program::dist, Measure::index, 0.5, Victim::run},
};

// The index's files (the overview is written with the tiles, during the
// distribution) of the prefix out/p_.
bool is_index(const std::string &name) {
    return is_index_file(name, "p_");
}

// The bytes of the files under `dir` that `measure` counts.
uint64_t measure(const std::string &dir, Measure m) {
    switch (m) {
        case Measure::all_files:
            return bytes_under(dir);
        case Measure::temporaries:
            return bytes_under(dir, is_dist_temporary);
        case Measure::index:
            return bytes_under(dir, is_index);
    }
    return 0;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t k;
    while (in >> k) kids.push_back(k);
    return kids;
}

std::string command_line_of(pid_t pid) {
    return read_text("/proc/" + std::to_string(pid) + "/cmdline");
}

// The descendants of `pid` whose command line holds `word`.
void descendants_running(pid_t pid, const std::string &word, std::vector<pid_t> &out) {
    for (const pid_t kid : children_of(pid)) {
        const std::string cmd = command_line_of(kid);
        if (cmd.find(std::string(1, '\0') + word + '\0') != std::string::npos) out.push_back(kid);
        descendants_running(kid, word, out);
    }
}

struct KillOutcome {
    bool killed = false;  // the point was reached and SIGKILL sent
    int victims = 0;      // processes it was sent to
    std::string out;      // what the run printed (the driver's, for a task's kill)
    int status = -1;      // the run's exit status, -1 for a signal
};

// Starts `program` in `dir` and sends SIGKILL to the victims once the files
// under `watched` that `m` counts hold `bytes`. Then waits for the run and,
// as their subreaper, for every process it left.
KillOutcome run_and_kill(const std::string &program, const std::vector<std::string> &args,
                         const std::string &dir, const std::string &watched, Measure m,
                         uint64_t bytes, Victim victim) {
    KillOutcome r;
    StartedChild run = start_child(
        program, args,
        {.dir = dir, .input = "", .err = ErrorStream::Pipe, .timeout_seconds = kTimeLimit});
    for (;;) {
        if (!r.killed && measure(watched, m) >= bytes) {
            std::vector<pid_t> targets;
            if (victim == Victim::run) targets.push_back(run.pid());
            if (victim == Victim::parts) descendants_running(run.pid(), "--run-part", targets);
            if (victim == Victim::merge) descendants_running(run.pid(), "--run-merge", targets);
            for (const pid_t t : targets) kill(t, SIGKILL);
            r.victims = static_cast<int>(targets.size());
            r.killed = !targets.empty();
        }
        if (run.ended()) break;  // by itself, by the kill or at the time limit
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const ChildRun ended = run.wait();
    r.status = ended.signal == 0 ? ended.status : -1;
    r.out = ended.out;
    // The tasks of a killed driver, reparented to this process.
    reap_all_children();
    return r;
}

class KilledRun : public ::testing::TestWithParam<KillCase> {
  protected:
    static void SetUpTestSuite() {
        // Tasks left by a killed driver become this process's children.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        survey_ = new TempDir;
        write_corner_survey(*survey_, "list.txt");
    }
    static void TearDownTestSuite() {
        delete survey_;
        survey_ = nullptr;
    }

    static std::vector<std::string> args(Program p, bool keep_work = false) {
        std::vector<std::string> dist = {"--parts", "2", "--merge-tasks", "2"};
        if (keep_work) dist.push_back("--keep-work");
        return program_args(p, dist, {*survey_ / "list.txt", "out/p_", "5", "-b", "0.5", "-s"});
    }

    static TempDir *survey_;
};

TempDir *KilledRun::survey_ = nullptr;

TEST_P(KilledRun, TheNextRunGivesTheCleanResult) {
    const KillCase &c = GetParam();

    // The run in a clean folder, and what the case measures in it.
    const RunResult ref = run_in_clean_folder(program_path(c.program), args(c.program), kTimeLimit);
    ASSERT_EQ(ref.status, 0) << ref.out;
    const std::map<std::string, Bytes> &ref_files = ref.files;
    uint64_t whole = 0, clean_bytes = 0;
    for (const auto &[name, bytes] : ref_files) {
        clean_bytes += bytes.size();
        const bool counted = c.measure == Measure::all_files ||
                             (c.measure == Measure::index && is_index(name)) ||
                             (c.measure == Measure::temporaries && !is_index(name));
        if (counted) whole += bytes.size();
    }
    if (c.victim == Victim::parts ||
        (c.program == Program::dist && c.measure == Measure::all_files)) {
        // The parts' tiles, as a run that keeps its work folder leaves them.
        TempDir kept;
        mkdir((kept / "out").c_str(), 0755);
        ASSERT_EQ(
            run_program(program_path(c.program), args(c.program, true), kept.path(), kTimeLimit)
                .status,
            0);
        whole = measure(kept / "out", Measure::all_files) - clean_bytes;
    }
    const uint64_t point = static_cast<uint64_t>(c.share * static_cast<double>(whole));
    ASSERT_GT(point, 0u);

    const Bytes list = read_file(*survey_ / "list.txt");
    std::vector<Bytes> inputs;
    for (const std::string &n : corner_names()) inputs.push_back(read_file(*survey_ / n));

    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    const KillOutcome killed = run_and_kill(program_path(c.program), args(c.program), dir.path(),
                                            dir / "out", c.measure, point, c.victim);
    ASSERT_TRUE(killed.killed) << "the run ended before " << point << " bytes:\n" << killed.out;
    if (c.victim == Victim::run) {
        EXPECT_EQ(killed.status, -1);
    } else {
        // The driver reports the task that was killed and cleans up after it.
        EXPECT_EQ(killed.status, 255) << killed.out;
        EXPECT_NE(killed.out.find("ended by signal 9 (Killed)"), std::string::npos) << killed.out;
        EXPECT_EQ(folders_in(dir / "out"), std::vector<std::string>{});
    }
    if (c.program == Program::dist && c.victim == Victim::run) {
        EXPECT_EQ(folders_in(dir / "out").size(), 1u) << "the killed driver's work folder";
    }
    EXPECT_TRUE(read_file(*survey_ / "list.txt") == list);
    int k = 0;
    for (const std::string &n : corner_names())
        EXPECT_TRUE(read_file(*survey_ / n) == inputs[k++]) << n;

    const ChildRun again =
        run_program(program_path(c.program), args(c.program), dir.path(), kTimeLimit);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(mask_elapsed(again.out), mask_elapsed(ref.out));
    const std::map<std::string, Bytes> left = list_files(dir / "out");
    EXPECT_EQ(left.size(), ref_files.size());
    for (const auto &[name, bytes] : ref_files) {
        const auto at = left.find(name);
        EXPECT_TRUE(at != left.end() && at->second == bytes) << name;
    }
    for (const auto &[name, bytes] : left) EXPECT_TRUE(ref_files.count(name)) << name << " left";
    EXPECT_EQ(folders_in(dir / "out"), std::vector<std::string>{});
}

// The driver killed while a part runs: the local engine's tasks end with
// their driver, but a Slurm job runs on and holds the run's lock, as the
// test does here in its stead. While the lock is held the run counts as
// alive, so the next run leaves its work folder alone and still gives the
// clean result; once the lock is let go, the run after removes the folder.
TEST_F(KilledRun, ARunWhoseTaskStillRunsIsLeftAlone) {
    const RunResult ref =
        run_in_clean_folder(program_path(Program::dist), args(Program::dist), kTimeLimit);
    ASSERT_EQ(ref.status, 0) << ref.out;
    const std::map<std::string, Bytes> &ref_files = ref.files;

    TempDir dir;
    mkdir((dir / "out").c_str(), 0755);
    StartedChild driver = start_child(program_path(Program::dist), args(Program::dist),
                                      {.dir = dir.path(),
                                       .env = {"KAVELIN_DIST_TEST_HOLD=part:1"},
                                       .input = "",
                                       .err = ErrorStream::Pipe,
                                       .timeout_seconds = kTimeLimit});
    ASSERT_GT(driver.pid(), 0);
    // The held part names its process in "held" in its folder.
    std::string held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimit);
    while (held.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string &work : folders_in(dir / "out")) {
            std::ifstream in(dir / "out/" + work + "/part-0001/held");
            std::string job, pid;
            if (std::getline(in, job) && std::getline(in, pid)) held = pid;
        }
        if (held.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(held.empty()) << "the part was never held";
    const std::vector<std::string> left_by_killed = folders_in(dir / "out");
    ASSERT_EQ(left_by_killed.size(), 1u);
    // A task that runs on: the lock is taken before the driver goes.
    const int lock = open((dir / "out/" + left_by_killed[0] + "/running").c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_SH), 0);
    kill(driver.pid(), SIGKILL);
    driver.wait();
    reap_all_children();

    auto expect_clean_result = [&](const std::vector<std::string> &folders) {
        const ChildRun again =
            run_program(program_path(Program::dist), args(Program::dist), dir.path(), kTimeLimit);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(mask_elapsed(again.out), mask_elapsed(ref.out));
        std::map<std::string, Bytes> left = list_files(dir / "out");
        for (const auto &[name, bytes] : ref_files) {
            const auto at = left.find(name);
            EXPECT_TRUE(at != left.end() && at->second == bytes) << name;
            left.erase(name);
        }
        EXPECT_EQ(left.size(), 0u);
        EXPECT_EQ(folders_in(dir / "out"), folders);
    };
    // The part still holds the run's lock.
    expect_clean_result(left_by_killed);
    close(lock);
    expect_clean_result({});
}

INSTANTIATE_TEST_SUITE_P(SigKill, KilledRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
