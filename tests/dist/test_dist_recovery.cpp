// kavelin-dist when things go wrong on the way and the run carries on: on a
// cluster of four nodes of its own (tools/slurm-cluster.sh --nodes 4, each
// node a slurmd in a network namespace), parts spread over the nodes; a node
// that crashes while a part runs, and one set DOWN while a merge task runs,
// cost a retry and nothing else; a node lost more often than --retries allows
// ends the run with a message naming the task and the node, the tiles as
// they were. And a driver killed part-way (SIGKILL) carries on with --resume,
// on each engine, without running again what was done. Every run that ends
// well leaves the single run's files and prints its report.
//
// The cluster cases need root (network namespaces) and Slurm; without them
// they are skipped, or fail under KAVELIN_REQUIRE_SLURM=1. They wait on the
// scheduler (a crashed node is seen DOWN some 23 s after it stops
// answering): with KAVELIN_SKIP_SLOW_SLURM_TESTS=1 (the later passes of
// tools/run-tests.sh) they are skipped, as the local resume cases are not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "file_trees.h"
#include "run_points.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// ---- Folders and surveys -----------------------------------------------------------

// Input k of a survey of 100 m blocks, three to a row: points scattered over
// its block with returns 1 to 3, and a system identifier of its own.
LasFile block(unsigned k, unsigned points) {
    LasFile f;
    f.format = 1;
    f.system_identifier = "BLOCK " + std::to_string(k);
    uint64_t state = 77u + k;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const double x0 = 100.0 * (k % 3);
    const double y0 = 100.0 * (k / 3);
    for (unsigned n = 0; n < points; ++n) {
        Point &p = f.add(x0 + 99.99 * next(), y0 + 99.99 * next(), 40 * next(),
                         static_cast<uint8_t>(1 + n % 3), 3);
        p.Intensity = static_cast<uint16_t>(n);
        p.GPSTime = k * 1000.0 + n;
    }
    return f;
}

// Six inputs in list.txt, in `dir`.
void lay_out(const std::string &dir, unsigned points = 40) {
    std::string list;
    for (unsigned k = 0; k < 6; ++k) {
        const std::string name = "in_" + std::to_string(k) + ".las";
        write_las(dir + "/" + name, block(k, points));
        list += name + "\n";
    }
    write_text(dir + "/list.txt", list);
}

const std::vector<std::string> kArgs = {"list.txt", "t_", "60", "-b", "2", "-s"};

// The survey tiled by Kavelin in one folder, and laid out for kavelin-dist
// in another, its work folder in a third.
struct SideBySide {
    TempDir single;
    TempDir dir;
    TempDir elsewhere;
    RunResult whole;
    std::map<std::string, std::string> before;
    SideBySide() {
        lay_out(single.path());
        lay_out(dir.path());
        before = tree(dir.path());
        whole = run_kavelin(kArgs, single.path());
    }
    std::string work() const {
        return elsewhere / "w";
    }
};

std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A file's bytes and modification time: a task run again rewrites its record.
std::string stamp(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "<none>";
    const Bytes b = read_file(path);
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::string(b.begin(), b.end());
}

bool skip_slow() {
    const char *skip = getenv("KAVELIN_SKIP_SLOW_SLURM_TESTS");
    return skip != nullptr && std::string(skip) == "1";
}

// ---- A cluster of four nodes ------------------------------------------------------

// Started for the cases of this program and stopped after them, by the
// ids the script recorded; its state in a folder of its own.
class Cluster {
  public:
    static Cluster *instance;
    std::string state;
    std::string problem;  // why there is no cluster, or ""

    Cluster() {
        if (geteuid() != 0) {
            problem = "a cluster of network namespaces needs root";
            return;
        }
        char name[] = "/tmp/kavelin-cluster4.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            problem = "cannot make a state folder";
            return;
        }
        state = name;
        const std::string command = std::string(KAVELIN_CLUSTER_SCRIPT) + " start " + state +
                                    " --nodes 4 >" + state + ".out 2>&1";
        if (system(command.c_str()) != 0) {
            const Bytes out = read_file(state + ".out");
            problem = "the cluster did not start: " + std::string(out.begin(), out.end());
        }
    }
    ~Cluster() {
        if (state.empty()) return;
        const std::string command = std::string(KAVELIN_CLUSTER_SCRIPT) + " stop " + state +
                                    " >/dev/null 2>&1; rm -rf " + state + " " + state + ".out";
        if (system(command.c_str()) != 0) fprintf(stderr, "stopping the test cluster failed\n");
    }
    std::string conf() const {
        return "SLURM_CONF=" + state + "/slurm.conf";
    }
    // What a Slurm command prints about this cluster.
    std::string slurm(const std::string &command) const {
        return command_output(conf() + " " + command + " 2>&1");
    }
    std::string script(const std::string &words) const {
        return command_output(std::string(KAVELIN_CLUSTER_SCRIPT) + " " + words + " 2>&1");
    }
    // The node that element or job `job` runs or ran on.
    std::string node_of(const std::string &job) const {
        return first_line(
            slurm("squeue --noheader --array --states=all --jobs=" + job + " --format=%N"));
    }
};
Cluster *Cluster::instance = nullptr;

class OnFourNodes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!skip_slow() && Cluster::instance == nullptr) Cluster::instance = new Cluster;
    }
    static void TearDownTestSuite() {
        delete Cluster::instance;
        Cluster::instance = nullptr;
    }
    void SetUp() override {
        if (skip_slow()) GTEST_SKIP() << "slow (KAVELIN_SKIP_SLOW_SLURM_TESTS=1)";
        if (!cluster().problem.empty()) {
            if (slurm_required()) FAIL() << cluster().problem;
            GTEST_SKIP() << cluster().problem;
        }
    }
    const Cluster &cluster() const {
        return *Cluster::instance;
    }
    RunResult dist(const std::vector<std::string> &options, const std::string &dir,
                   std::vector<std::string> env = {}) const {
        std::vector<std::string> words{"--engine", "slurm"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back("--");
        words.insert(words.end(), kArgs.begin(), kArgs.end());
        env.push_back(cluster().conf());
        return run_kavelin_dist(words, dir, env);
    }
    // The single run's report, status and files.
    void expect_single_run(const SideBySide &side, const RunResult &got) const {
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(side.whole.out));
        EXPECT_EQ(tree_difference(tree(side.dir.path()), tree(side.single.path())), "");
    }
};

// Six parts on four nodes of four processors: they cannot all run on one.
TEST_F(OnFourNodes, PartsSpreadOverTheNodes) {
    const SideBySide side;
    const RunResult got =
        dist({"--parts", "6", "--merge-tasks", "3", "--work", side.work(), "--keep-work"},
             side.dir.path());
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(side.whole.out));
    // The work folder is elsewhere: the tiles are the single run's.
    EXPECT_EQ(tree_difference(tree(side.dir.path()), tree(side.single.path())), "");
    const std::string array = first_line(wait_for_text(side.work() + "/slurm-1/parts/jobs", 1));
    ASSERT_FALSE(array.empty());
    std::set<std::string> nodes;
    for (const std::string &line : lines_of(cluster().slurm(
             "squeue --noheader --array --states=all --jobs=" + array + " --format=%N")))
        nodes.insert(line);
    EXPECT_GE(nodes.size(), 2u) << cluster().slurm("squeue --array --states=all");
}

// A node lost while a task of the run holds there: it crashes (every process
// of its namespace killed, its slurmd with them) while part 2 runs, or it is
// set DOWN by an administrator while merge task 1 runs. The task runs again
// and the run ends as the single run.
struct Loss {
    const char *label;
    const char *hold;   // KAVELIN_DIST_TEST_HOLD
    const char *stage;  // its stage's folder in the engine's
    bool crash;         // else scontrol sets the node DOWN
};

TEST_F(OnFourNodes, ANodeLostCostsARetryOnly) {
    for (const Loss &c : {Loss{"node_crashes_in_a_part", "part:2", "parts", true},
                          Loss{"node_set_down_in_a_merge", "merge:1", "merge", false}}) {
        SCOPED_TRACE(c.label);
        const SideBySide side;
        std::future<RunResult> run = std::async(std::launch::async, [&] {
            return dist({"--parts", "3", "--merge-tasks", "2", "--work", side.work()},
                        side.dir.path(), {std::string("KAVELIN_DIST_TEST_HOLD=") + c.hold});
        });
        const std::string folder =
            side.work() + (c.stage == std::string("parts") ? "/part-0002" : "/merge-0001");
        const std::string held = wait_for_text(folder + "/held", 120);
        ASSERT_FALSE(held.empty()) << "the task did not reach its hold point";
        const std::string job = first_line(held);
        const std::string node = cluster().node_of(job);
        ASSERT_EQ(node.rfind("n", 0), 0u) << job << ": " << node;
        // The job ids of the stage, read before the work folder goes.
        std::string jobs;
        std::thread reader([&] {
            const std::string path = side.work() + "/slurm-1/" + c.stage + "/jobs";
            for (int k = 0; k < 1200 && lines_of(jobs).size() < 2; ++k) {
                jobs = wait_for_text(path, 0.1);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        if (c.crash)
            cluster().script("kill-node " + cluster().state + " " + node);
        else
            cluster().slurm("scontrol update NodeName=" + node + " State=DOWN Reason=test");
        const RunResult got = run.get();
        reader.join();
        expect_single_run(side, got);
        // The task's first job ended with its node, and a job of its own ran
        // it again (on any node: one set DOWN comes back when its slurmd
        // registers again). On a loaded machine the controller may also take
        // a node slow to answer for lost: within the retries, that costs one
        // more job.
        const std::vector<std::string> ids = lines_of(jobs);
        ASSERT_GE(ids.size(), 2u) << jobs;
        EXPECT_LE(ids.size(), 3u) << jobs;
        EXPECT_EQ(first_line(cluster().slurm(
                      "squeue --noheader --array --states=all --jobs=" + job + " --format=%T")),
                  "NODE_FAIL");
        EXPECT_EQ(first_line(cluster().slurm("squeue --noheader --array --states=all --jobs=" +
                                             ids.back() + " --format=%T")),
                  "COMPLETED");
        cluster().script("start-node " + cluster().state + " " + node);
        cluster().slurm("scontrol update NodeName=" + node + " State=RESUME");
    }
}

// A part whose node is lost twice with --retries 1: the run ends with the
// parts' report before it and a line naming the part and its last node,
// status -1, the tiles as they were, and the work folder kept for --resume.
TEST_F(OnFourNodes, PastTheRetriesTheRunEndsNamingTheTaskAndTheNode) {
    const SideBySide side;
    std::future<RunResult> run = std::async(std::launch::async, [&] {
        return dist({"--parts", "3", "--merge-tasks", "2", "--retries", "1", "--work", side.work()},
                    side.dir.path(), {"KAVELIN_DIST_TEST_HOLD=part:2"});
    });
    const std::string held = side.work() + "/part-0002/held";
    std::vector<std::string> lost;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string text = wait_for_text(held, 120);
        ASSERT_FALSE(text.empty()) << "attempt " << attempt + 1 << " did not hold";
        lost.push_back(cluster().node_of(first_line(text)));
        ASSERT_EQ(lost.back().rfind("n", 0), 0u) << lost.back();
        unlink(held.c_str());  // the next attempt holds too
        cluster().slurm("scontrol update NodeName=" + lost.back() + " State=DOWN Reason=test");
    }
    const RunResult got = run.get();
    for (const std::string &node : lost)
        cluster().slurm("scontrol update NodeName=" + node + " State=RESUME");
    EXPECT_EQ(got.status, 255);
    // The report of part 1 (entries 1 and 2), then part 2's end.
    const std::string whole = side.whole.out;
    const std::string head =
        whole.substr(0, whole.find(processing_line(40, "in_2.las", 3, 6))) +
        "\nPart 2 of 3 (list entries 3 to 4) was lost with its node (Slurm job ";
    EXPECT_EQ(got.out.substr(0, head.size()), head) << got.out;
    const std::string tail = " NODE_FAIL, NodeDown, node " + lost[1] + ", after 1 retry)\n";
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail) << got.out;
    EXPECT_EQ(tree_difference(tree(side.dir.path()), side.before), "");
    struct stat st;
    EXPECT_EQ(stat((side.work() + "/run").c_str(), &st), 0) << "the work folder is gone";
}

// ---- A driver killed part-way ------------------------------------------------------

// The driver is killed (SIGKILL) once the tasks before the held one have
// recorded their ends and the held one has reached its hold point; the run is
// resumed from its work folder. The tasks that had finished are not run again
// (their records stay as they were), and the run ends as the single run.
struct Stop {
    const char *label;
    const char *hold;                // KAVELIN_DIST_TEST_HOLD
    std::vector<const char *> done;  // the folders of the tasks done by then
    const char *held;                // the held task's folder
};

// Starts the run with `hold`, waits until the held task holds and the tasks
// of `done` have recorded their ends, and kills the driver with SIGKILL; the
// records' stamps by folder.
std::map<std::string, std::string> kill_the_driver(const SideBySide &side,
                                                   const std::vector<std::string> &engine,
                                                   const std::vector<std::string> &env,
                                                   const char *hold, const char *held,
                                                   const std::vector<const char *> &done) {
    std::vector<std::string> words = engine;
    words.insert(words.end(), {"--parts", "3", "--merge-tasks", "2", "--work", side.work(), "--"});
    words.insert(words.end(), kArgs.begin(), kArgs.end());
    std::vector<std::string> run_env = env;
    run_env.push_back(std::string("KAVELIN_DIST_TEST_HOLD=") + hold);
    std::future<RunResult> run = std::async(
        std::launch::async, [&] { return run_kavelin_dist(words, side.dir.path(), run_env); });
    std::map<std::string, std::string> records;
    const bool holds = !wait_for_text(side.work() + "/" + held + "/held", 120).empty();
    EXPECT_TRUE(holds) << held << " did not hold";
    for (const char *task : done) {
        const std::string record = side.work() + "/" + task + "/record";
        EXPECT_FALSE(holds && wait_for_text(record, 60).empty()) << task;
        records[task] = stamp(record);
    }
    const std::vector<pid_t> driver = child_processes();
    EXPECT_EQ(driver.size(), 1u);
    if (driver.size() == 1) kill(driver[0], SIGKILL);
    EXPECT_EQ(run.get().status, -1);
    return records;
}

// The run resumed from another folder (the run's own is in the work folder),
// keeping the work folder: the single run's report and files.
void expect_resumed(const SideBySide &side, const std::vector<std::string> &engine,
                    const std::vector<std::string> &env) {
    std::vector<std::string> again = engine;
    again.insert(again.end(), {"--keep-work", "--resume", side.work()});
    const RunResult got = run_kavelin_dist(again, side.elsewhere.path(), env);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(side.whole.out));
    EXPECT_EQ(tree_difference(tree(side.dir.path()), tree(side.single.path())), "");
}

void resume_after_a_killed_driver(const std::vector<std::string> &engine,
                                  const std::vector<std::string> &env) {
    for (const Stop &c : {Stop{"in_the_parts", "part:3", {"part-0001", "part-0002"}, "part-0003"},
                          Stop{"in_the_merge",
                               "merge:2",
                               {"part-0001", "part-0002", "part-0003", "merge-0001"},
                               "merge-0002"}}) {
        SCOPED_TRACE(c.label);
        const SideBySide side;
        const auto records = kill_the_driver(side, engine, env, c.hold, c.held, c.done);
        if (::testing::Test::HasFailure()) return;
        expect_resumed(side, engine, env);
        for (const auto &[task, before] : records)
            EXPECT_EQ(stamp(side.work() + "/" + task + "/record"), before) << task << " ran again";
        EXPECT_NE(stamp(side.work() + "/" + c.held + "/record"), "<none>");
    }
}

// A task whose files no longer match its record runs again: here merge task
// 1, one of whose temporary tiles has changed since (and the parts whose
// tile files it had used up, which it needs again).
TEST(Resume, RunsAgainATaskWhoseFilesChanged) {
    const SideBySide side;
    const auto records =
        kill_the_driver(side, {"--engine", "local"}, {}, "merge:2", "merge-0002", {"merge-0001"});
    if (HasFailure()) return;
    // The first file line of merge task 1's record names its first temporary tile.
    const Bytes record = read_file(side.work() + "/merge-0001/record");
    const std::string text(record.begin(), record.end());
    const size_t line = text.find("\nfile ");
    ASSERT_NE(line, std::string::npos) << text;
    // "file <bytes> <checksum> <time> <inode> <name>"
    std::string name = text.substr(line + 6, text.find('\n', line + 1) - line - 6);
    for (int field = 0; field < 4; ++field) name = name.substr(name.find(' ') + 1);
    const std::string path = name[0] == '/' ? name : side.dir / name;
    Bytes tile = read_file(path);
    ASSERT_GT(tile.size(), 300u) << path;
    tile[tile.size() - 1] ^= 0x01;
    write_file(path, tile);
    expect_resumed(side, {"--engine", "local"}, {});
    EXPECT_NE(stamp(side.work() + "/merge-0001/record"), records.at("merge-0001"));
}

TEST(Resume, AfterAKilledDriverOnTheLocalEngine) {
    resume_after_a_killed_driver({"--engine", "local"}, {});
}

TEST_F(OnFourNodes, ResumeAfterAKilledDriver) {
    resume_after_a_killed_driver({"--engine", "slurm"}, {cluster().conf()});
}

}  // namespace

namespace {

// A folder that is not the work folder of this run is refused before any
// task runs, with a message naming it, and left as it was; so is the
// survey's folder. A work folder of a run that ended is resumed with nothing
// to do but its commit, which changes nothing.
TEST(Resume, RefusesAFolderOfAnotherRunAndRedoesNothingOfAFinishedOne) {
    const SideBySide side;
    std::vector<std::string> first{"--parts", "3",         "--merge-tasks", "2",
                                   "--work",  side.work(), "--keep-work",   "--"};
    first.insert(first.end(), kArgs.begin(), kArgs.end());
    ASSERT_EQ(run_kavelin_dist(first, side.dir.path()).status, 0);
    const auto tiles = tree(side.dir.path());
    const auto work = tree(side.work());
    TempDir empty;
    struct Refusal {
        const char *label;
        std::vector<std::string> args;
        std::string message;  // the end of the output
    };
    const std::string w = side.work();
    const std::vector<Refusal> refusals = {
        {"no_such_folder",
         {"--resume", w + "x"},
         "\nCannot resume: there is no work folder " + w + "x\n"},
        {"not_a_work_folder",
         {"--resume", empty.path()},
         "\nCannot resume: " + empty.path() +
             " is not the work folder of a kavelin-dist run (it has no run file)\n"},
        {"other_arguments",
         {"--resume", w, "--", "list.txt", "t_", "50"},
         "\nCannot resume: the work folder " + w +
             " is of another run, with the Kavelin arguments list.txt t_ 60 -b 2 -s\n"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.label);
        const RunResult got = run_kavelin_dist(r.args, side.dir.path());
        EXPECT_EQ(got.status, 255);
        EXPECT_EQ(got.out, r.message);
        EXPECT_EQ(tree_difference(tree(side.dir.path()), tiles), "");
        EXPECT_EQ(tree_difference(tree(side.work()), work), "");
        EXPECT_TRUE(tree(empty.path()).empty());
    }

    // The same arguments given again, the run's report again, and no task run.
    std::vector<std::string> same{"--keep-work", "--resume", w, "--"};
    same.insert(same.end(), kArgs.begin(), kArgs.end());
    const RunResult again = run_kavelin_dist(same, side.elsewhere.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(mask_elapsed(again.out), mask_elapsed(side.whole.out));
    EXPECT_EQ(tree_difference(tree(side.dir.path()), tiles), "");
    EXPECT_EQ(tree_difference(tree(side.work()), work), "");

    // A survey that changed since: its plan is not the folder's.
    lay_out(side.dir.path(), 41);
    const RunResult changed = run_kavelin_dist({"--resume", w}, side.dir.path());
    EXPECT_EQ(changed.status, 255);
    const std::string tail = "\nCannot resume: the work folder " + w +
                             " is of another run (its survey or its split is not this one's)\n";
    ASSERT_GE(changed.out.size(), tail.size()) << changed.out;
    EXPECT_EQ(changed.out.substr(changed.out.size() - tail.size()), tail);
    EXPECT_EQ(tree_difference(tree(side.work()), work), "");
}

}  // namespace
