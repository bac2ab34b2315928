// The execution engines of kavelin-dist: stages of command lines run as local processes
// and as Slurm job arrays. The Slurm cases need a running cluster (tools/slurm-cluster.sh,
// SLURM_CONF pointing at its configuration); without one they are skipped, unless
// KAVELIN_REQUIRE_SLURM=1 (tools/run-tests.sh sets it), when they fail. The time-limit case
// takes over a minute; KAVELIN_SKIP_SLOW_SLURM_TESTS=1 skips it (and the Slurm runs of
// kavelin-dist's own tests).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "kavelin_run.h"
#include "run_points.h"

namespace kd = kavelin_dist;

namespace {

using Clock = std::chrono::steady_clock;

using fixture::process_ended;
using fixture::read_text;
using fixture::wait_for_text;

// A relative path is taken from the current folder, so in most tests the answer depends on the
// InDir that is alive at the time.
bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool process_ends_within(pid_t pid, double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    // The process is looked at before the clock, so even a wait of zero seconds gives it one look.
    while (!process_ended(pid)) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The files hold what echo wrote; atol stops at the newline after the digits.
pid_t pid_in(const std::string &path) {
    return static_cast<pid_t>(std::atol(read_text(path).c_str()));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The local engine's options: tasks at once, and the grace before SIGKILL.
kd::LocalOptions local_options(unsigned max_parallel, unsigned kill_grace_ms) {
    // The fields not set here keep the engine's defaults.
    kd::LocalOptions options;
    options.max_parallel = max_parallel;
    options.kill_grace_ms = kill_grace_ms;
    return options;
}

// A stop asked by a signal, as kavelin-dist's driver asks it of an engine: while a CatchStop
// lives, a handler notes the first SIGINT or SIGTERM (restarting the calls it interrupts, as
// the driver's does), and asked() tells the engine of it.
std::atomic<int> stop_caught{0};

void note_stop(int signal_number) {
    int none = 0;
    stop_caught.compare_exchange_strong(none, signal_number);
}

class CatchStop {
  public:
    CatchStop() {
        struct sigaction action {};
        action.sa_handler = note_stop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int k = 0; k < 2; ++k) sigaction(kSignals[k], &action, &saved_[k]);
    }
    ~CatchStop() {
        for (int k = 0; k < 2; ++k) sigaction(kSignals[k], &saved_[k], nullptr);
        stop_caught.store(0);
    }
    CatchStop(const CatchStop &) = delete;
    CatchStop &operator=(const CatchStop &) = delete;
    static kd::StopRequested asked() {
        return [] { return stop_caught.load(); };
    }

  private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    struct sigaction saved_[2];
};

// Runs the test in `dir`, so that relative paths are taken from there.
class InDir {
  public:
    // Given a null buffer, getcwd allocates the text itself, so the destructor has to free it. The
    // old folder is noted before chdir changes it.
    explicit InDir(const std::string &dir) : before_(getcwd(nullptr, 0)) {
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
    }
    // The tests declare the TempDir first and the InDir after it. Destruction runs the other way
    // round, so the process has left the folder by the time the TempDir goes.
    ~InDir() {
        if (chdir(before_) != 0) ADD_FAILURE() << "cannot return to " << before_;
        free(before_);
    }
    // A copy would hold the same before_ pointer and free it a second time.
    InDir(const InDir &) = delete;
    InDir &operator=(const InDir &) = delete;

  private:
    char *before_;
};

// The fields are the words of the command, the working folder, the file for standard output and
// the one for standard error. An empty folder means the current one.
kd::Task sh(const std::string &script, const std::string &out) {
    return kd::Task{{"/bin/sh", "-c", script}, "", out, ""};
}

kd::Stage stage(const std::string &name, std::vector<kd::Task> tasks) {
    return kd::Stage{name, std::move(tasks)};
}

// Words that a shell would split, expand or run: each must reach the task as it is.
const std::vector<std::string> awkward_words = {
    "plain",     "two words", "it's",       "\"quoted\"",  "$HOME",     "`id`", "$(id)", "*", "",
    "new\nline", "-n",        "semi;colon", "back\\slash", "tab\there", "~",    "#hash", ">x"};

// This is the text that printf_words_task must produce. The brackets make an empty word visible as
// [] and show where a word with a newline begins and ends.
std::string bracketed_words() {
    std::string text;
    for (const std::string &w : awkward_words) text += "[" + w + "]\n";
    return text;
}

// printf uses its format again until the arguments run out, which gives one bracketed entry for
// each word. No shell is named in the command, so any splitting or expansion seen in the output
// comes from the engine.
kd::Task printf_words_task(const std::string &out) {
    kd::Task task{{"printf", "[%s]\\n"}, "", out, ""};
    task.argv.insert(task.argv.end(), awkward_words.begin(), awkward_words.end());
    return task;
}

// The tasks' common contract, run through either engine. In the current folder: out-0..5,
// words, where (from the subfolder sub, standard error in err), both (standard output and
// error into one file), env.
std::vector<kd::Task> contract_tasks() {
    std::vector<kd::Task> tasks;
    for (int k = 0; k < 6; ++k) {
        // The word after the script becomes $0, so the number arrives as $1: for k = 2 the task
        // prints "task 2".
        tasks.push_back({{"/bin/sh", "-c", "printf 'task %s\\n' \"$1\"", "sh", std::to_string(k)},
                         "",
                         "out-" + std::to_string(k),
                         ""});
    }
    tasks.push_back(printf_words_task("words"));
    tasks.push_back({{"/bin/sh", "-c", "pwd; echo to-stderr >&2"}, "sub", "where", "err"});
    // The same file is named for both outputs. The three lines survive in order only if the two
    // streams share one position in it; opened apart, they would write over each other.
    tasks.push_back({{"/bin/sh", "-c", "echo one; echo two >&2; echo three"}, "", "both", "both"});
    tasks.push_back(sh("printf '%s' \"$KAVELIN_DIST_TEST\"", "env"));
    return tasks;
}

// The contract's tasks must have been run with dir as the current folder, with sub made and
// KAVELIN_DIST_TEST set beforehand, since the values expected here depend on all three.
void expect_contract_outputs(const fixture::TempDir &dir) {
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(read_text(dir / ("out-" + std::to_string(k))),
                  "task " + std::to_string(k) + "\n");
    EXPECT_EQ(read_text(dir / "words"), bracketed_words());
    // The newline is put on the path's text here, to match the line that pwd prints.
    EXPECT_EQ(read_text(dir / "where"), dir / "sub\n");
    EXPECT_EQ(read_text(dir / "err"), "to-stderr\n");
    EXPECT_EQ(read_text(dir / "both"), "one\ntwo\nthree\n");
    // The two spaces in the value would shrink to one if it were passed on unquoted.
    EXPECT_EQ(read_text(dir / "env"), "value with  spaces");
}

TEST(LocalEngine, RunsEveryTaskWithItsWordsFolderEnvironmentAndOutputs) {
    fixture::TempDir dir;
    InDir in(dir.path());
    mkdir("sub", 0777);
    setenv("KAVELIN_DIST_TEST", "value with  spaces", 1);

    kd::RunResult r = kd::run_local({stage("parts", contract_tasks())}, local_options(3, 5000));

    ASSERT_FALSE(r.status.failed()) << r.status.message();
    EXPECT_EQ(r.status.message(), "");
    EXPECT_EQ(r.failed_stage, -1);
    ASSERT_EQ(r.stages.size(), 1u);
    for (const kd::TaskResult &t : r.stages[0].tasks) {
        EXPECT_EQ(t.outcome, kd::TaskOutcome::succeeded);
        EXPECT_EQ(t.exit_status, 0);
    }
    expect_contract_outputs(dir);
}

TEST(LocalEngine, StartsAStageOnlyAfterThePreviousOneSucceeded) {
    fixture::TempDir dir;
    InDir in(dir.path());
    std::vector<kd::Task> parts;
    for (int k = 0; k < 3; ++k)
        parts.push_back(sh("sleep 0.2; echo " + std::to_string(k) + " > part-" + std::to_string(k),
                           "log-" + std::to_string(k)));

    kd::RunResult r = kd::run_local(
        {stage("parts", parts), stage("merge", {sh("cat part-0 part-1 part-2", "merged")})}, {});

    ASSERT_FALSE(r.status.failed()) << r.status.message();
    EXPECT_EQ(read_text(dir / "merged"), "0\n1\n2\n");
}

TEST(LocalEngine, RunsAtMostMaxParallelTasksAtOnce) {
    fixture::TempDir dir;
    InDir in(dir.path());
    std::vector<kd::Task> tasks(5,
                                sh("echo start >> log; sleep 0.3; echo end >> log", "/dev/null"));

    kd::RunResult r = kd::run_local({stage("parts", tasks)}, local_options(2, 5000));

    ASSERT_FALSE(r.status.failed()) << r.status.message();
    std::istringstream log(read_text(dir / "log"));
    int running = 0, most = 0, lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        running += line == "start" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(lines, 10);
    EXPECT_EQ(most, 2);
}

// The tiler's threads: the tasks of a stage that run at once share the
// processors of the driver's affinity mask, each at least one thread, and a
// KAVELIN_THREADS of the user's is the most; the user's value is left as it was.
TEST(LocalEngine, TasksShareTheProcessorsThroughKavelinThreads) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cpus = static_cast<unsigned>(CPU_COUNT(&set));
    struct Case {
        unsigned max_parallel;
        size_t tasks;
        const char *users;  // null: not set
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {1, 3, nullptr, cpus},
        {2, 3, nullptr, std::max(1u, cpus / 2)},
        {4, 2, nullptr, std::max(1u, cpus / 2)},  // two tasks at most run at once
        {1000, 3, nullptr, std::max(1u, cpus / 3)},
        {1, 2, "1", 1},
        {1, 2, "100000", cpus},
        {1, 2, "none", cpus},  // not a count: no cap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.max_parallel << " at once, " << c.tasks << " tasks, KAVELIN_THREADS "
                     << (c.users ? c.users : "unset"));
        fixture::TempDir dir;
        InDir in(dir.path());
        const fixture::ScopedVariable users("KAVELIN_THREADS", c.users);
        std::vector<kd::Task> tasks;
        for (size_t k = 0; k < c.tasks; ++k)
            tasks.push_back(sh("printf '%s' \"$KAVELIN_THREADS\"", "threads-" + std::to_string(k)));
        kd::RunResult r =
            kd::run_local({stage("parts", tasks)}, local_options(c.max_parallel, 5000));
        ASSERT_FALSE(r.status.failed()) << r.status.message();
        for (size_t k = 0; k < c.tasks; ++k)
            EXPECT_EQ(read_text(dir / ("threads-" + std::to_string(k))),
                      std::to_string(c.expected));
        const char *after = getenv("KAVELIN_THREADS");
        EXPECT_EQ(after == nullptr ? std::string("(unset)") : std::string(after),
                  c.users == nullptr ? std::string("(unset)") : std::string(c.users));
    }
}

TEST(LocalEngine, FirstFailureStopsRunningTasksAndStartsNoOther) {
    fixture::TempDir dir;
    InDir in(dir.path());
    // Task 0 and the sleep it started must both end (its whole process group is stopped);
    // task 2 would start in the slot that task 1 frees, and stage after would come next.
    std::vector<kd::Task> parts = {
        sh("sleep 30 & echo $! > child-0; echo $$ > pid-0; wait", "out-0"),
        sh("while [ ! -s pid-0 ]; do sleep 0.02; done; echo failing; exit 3", "out-1"),
        sh("touch started-2", "out-2")};
    auto start = Clock::now();

    kd::RunResult r =
        kd::run_local({stage("parts", parts), stage("after", {sh("touch started-after", "out")})},
                      local_options(2, 5000));

    EXPECT_LT(seconds_since(start), 20.0);
    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_stage, 0);
    EXPECT_EQ(r.failed_task, 1);
    EXPECT_EQ(r.status.message(), "stage parts, task 1: failed (exit status 3)");
    ASSERT_EQ(r.stages.size(), 2u);
    const auto &t = r.stages[0].tasks;
    EXPECT_EQ(t[0].outcome, kd::TaskOutcome::stopped);
    EXPECT_EQ(t[1].outcome, kd::TaskOutcome::failed);
    EXPECT_EQ(t[1].exit_status, 3);
    EXPECT_EQ(t[2].outcome, kd::TaskOutcome::not_run);
    EXPECT_EQ(r.stages[1].tasks[0].outcome, kd::TaskOutcome::not_run);
    EXPECT_EQ(read_text(dir / "out-1"), "failing\n");
    EXPECT_FALSE(exists(dir / "started-2"));
    EXPECT_FALSE(exists(dir / "started-after"));
    EXPECT_TRUE(process_ends_within(pid_in(dir / "pid-0"), 5));
    EXPECT_TRUE(process_ends_within(pid_in(dir / "child-0"), 5));
}

TEST(LocalEngine, TaskEndedBySignalFailsTheStage) {
    fixture::TempDir dir;
    InDir in(dir.path());

    kd::RunResult r = kd::run_local({stage("parts", {sh("kill -KILL $$", "out")})}, {});

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_task, 0);
    EXPECT_EQ(r.stages[0].tasks[0].outcome, kd::TaskOutcome::signalled);
    EXPECT_EQ(r.stages[0].tasks[0].signal, SIGKILL);
}

// The trap is set before pid-0 is written and task 1 waits for that file, so SIGTERM finds the
// trap in place. The sleeps in the loop inherit the ignored signal, which leaves SIGKILL to end
// the task.
TEST(LocalEngine, TaskIgnoringSigtermIsKilledAfterTheGracePeriod) {
    fixture::TempDir dir;
    InDir in(dir.path());
    std::vector<kd::Task> parts = {
        sh("trap '' TERM; echo $$ > pid-0; while :; do sleep 0.05; done", "out-0"),
        sh("while [ ! -s pid-0 ]; do sleep 0.02; done; exit 1", "out-1")};

    // The grace of 300 ms keeps the test short; the task itself would loop without end.
    kd::RunResult r = kd::run_local({stage("parts", parts)}, local_options(2, 300));

    EXPECT_EQ(r.failed_task, 1);
    // The outcome is stopped and not signalled, although SIGKILL ended it, because the engine sent
    // the signal.
    EXPECT_EQ(r.stages[0].tasks[0].outcome, kd::TaskOutcome::stopped);
    // There is no waiting here: the process must be gone by the time run_local returns.
    EXPECT_TRUE(process_ended(pid_in(dir / "pid-0")));
}

TEST(LocalEngine, TaskThatCannotStartIsNamedWithTheReason) {
    struct Case {
        const char *what;
        kd::Task task;
        std::string detail;
    };
    fixture::TempDir dir;
    InDir in(dir.path());
    const std::vector<Case> cases = {
        {"missing program",
         {{"/no/such/program"}, "", "out", ""},
         "cannot run /no/such/program: No such file or directory"},
        {"program not in PATH",
         {{"no-such-program-anywhere"}, "", "out", ""},
         "cannot run no-such-program-anywhere: No such file or directory"},
        {"missing working directory",
         {{"true"}, "nowhere", "out", ""},
         "working directory " + dir.path() + "/nowhere: No such file or directory"},
        {"working directory is a file",
         {{"true"}, "out", "out", ""},
         "working directory " + dir.path() + "/out: not a folder"},
        {"output in a missing folder",
         {{"true"}, "", "nowhere/out", ""},
         "cannot create " + dir.path() + "/nowhere/out: No such file or directory"},
        {"error output in a missing folder",
         {{"true"}, "", "out", "nowhere/err"},
         "cannot create " + dir.path() + "/nowhere/err: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kd::RunResult r = kd::run_local({stage("parts", {c.task, sh("touch started-1", "out-1")})},
                                        local_options(1, 5000));
        EXPECT_TRUE(r.status.failed());
        EXPECT_EQ(r.failed_task, 0);
        EXPECT_EQ(r.stages[0].tasks[0].outcome, kd::TaskOutcome::not_started);
        EXPECT_EQ(r.stages[0].tasks[0].detail, c.detail);
        EXPECT_EQ(r.status.message(), "stage parts, task 0: not started (" + c.detail + ")");
        EXPECT_FALSE(exists(dir / "started-1"));
    }
}

// Each task that ran is told of once, as it ends: its last act before its end is done by
// then, and it comes with how it ended. A task never started (after the failure that ends
// the run) is not told of.
struct Told {
    std::size_t stage;
    std::size_t task;
    kd::TaskOutcome outcome;
    bool last_act_done;  // the task's file "end-STAGE-TASK" was there when it was told
};

// Two stages: three tasks that write their end file last and succeed, then one that fails
// and, when `unstarted`, one after it that the failure keeps from starting (with one task
// at a time).
std::vector<kd::Stage> stages_to_tell(bool unstarted) {
    std::vector<kd::Task> parts;
    for (int k = 0; k < 3; ++k)
        parts.push_back(sh("sleep 0.2; echo " + std::to_string(k) + " > end-0-" + std::to_string(k),
                           "out-" + std::to_string(k)));
    // The end file is written before the exit, so a failing task too has a last act that can be
    // looked for.
    std::vector<kd::Task> merge = {sh("echo > end-1-0; exit 3", "merge-0")};
    // This task suits a run with one task at a time. If both tasks of the stage could run
    // together, it might end and be told of, and expect_told would find five entries.
    if (unstarted) merge.push_back(sh("true", "merge-1"));
    return {stage("parts", parts), stage("merge", merge)};
}

// The callback keeps a reference, so told must outlive the run. It looks for the end file at the
// moment of the call and by a relative path, so the run has to take place in the test's folder.
kd::TaskEnded teller(std::vector<Told> &told) {
    return [&told](std::size_t s, std::size_t k, const kd::TaskResult &r) {
        told.push_back(
            {s, k, r.outcome, exists("end-" + std::to_string(s) + "-" + std::to_string(k))});
    };
}

// Tasks of one stage may end in any order, so a copy is sorted by stage and then by task before it
// is compared.
void expect_told(std::vector<Told> told) {
    std::sort(told.begin(), told.end(), [](const Told &a, const Told &b) {
        return std::make_pair(a.stage, a.task) < std::make_pair(b.stage, b.task);
    });
    // Three parts and one merge task. A task told of twice, or one told of without having run,
    // changes the count; the assertion also guards the indexing below.
    ASSERT_EQ(told.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(told[k].stage, 0u);
        EXPECT_EQ(told[k].task, k);
        EXPECT_EQ(told[k].outcome, kd::TaskOutcome::succeeded);
        EXPECT_TRUE(told[k].last_act_done) << k;
    }
    EXPECT_EQ(told[3].stage, 1u);
    EXPECT_EQ(told[3].task, 0u);
    EXPECT_EQ(told[3].outcome, kd::TaskOutcome::failed);
    EXPECT_TRUE(told[3].last_act_done);
}

TEST(LocalEngine, TellsOfEachTaskThatRanAsItEnds) {
    fixture::TempDir dir;
    InDir in(dir.path());
    std::vector<Told> told;
    kd::LocalOptions options = local_options(1, 5000);
    options.task_ended = teller(told);

    kd::RunResult r = kd::run_local(stages_to_tell(true), options);

    EXPECT_TRUE(r.status.failed());
    EXPECT_FALSE(exists("merge-1"));
    expect_told(told);
}

// Stages that cannot be run are refused before anything runs, by both engines.
TEST(Engines, RefuseMalformedStagesBeforeRunningAnything) {
    struct Case {
        const char *what;
        std::vector<kd::Stage> stages;
        std::string message;
    };
    const kd::Task touch = sh("touch ran", "out");
    const std::vector<Case> cases = {
        {"no name", {stage("first", {touch}), stage("", {touch})}, "a stage without a name"},
        {"space in a name",
         {stage("first", {touch}), stage("a b", {touch})},
         "stage name \"a b\": only letters, digits, - and _"},
        {"slash in a name",
         {stage("first", {touch}), stage("../x", {touch})},
         "stage name \"../x\": only letters, digits, - and _"},
        {"repeated name",
         {stage("first", {touch}), stage("first", {touch})},
         "stage name \"first\" repeated"},
        {"no command",
         {stage("first", {touch}), stage("second", {{{}, "", "out", ""}})},
         "stage second, task 0: no command"},
        {"no output file",
         {stage("first", {touch, {{"true"}, "", "", ""}})},
         "stage first, task 1: no output file"},
        {"NUL in a word",
         {stage("first", {{{"echo", std::string("a\0b", 3)}, "", "out", ""}})},
         "stage first, task 0: a NUL in a word"},
    };
    fixture::TempDir dir;
    InDir in(dir.path());
    mkdir("work", 0777);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kd::RunResult local = kd::run_local(c.stages, {});
        kd::SlurmOptions options;
        options.work_dir = "work";
        kd::RunResult slurm = kd::run_slurm(c.stages, options);
        for (const kd::RunResult &r : {local, slurm}) {
            EXPECT_TRUE(r.status.failed());
            EXPECT_EQ(r.status.message(), c.message);
        }
        EXPECT_FALSE(exists(dir / "ran"));
    }
}

TEST(LocalEngine, StopSignalEndsEveryTaskAndTheRun) {
    fixture::TempDir dir;
    InDir in(dir.path());
    std::vector<kd::Task> parts;
    for (int k = 0; k < 3; ++k) {
        std::string n = std::to_string(k);
        parts.push_back(sh("echo $$ > pid-" + n + "; exec sleep 30", "out-" + n));
    }
    kd::LocalOptions options;
    options.stop_requested = CatchStop::asked();
    auto start = Clock::now();
    kd::RunResult r;
    {
        const CatchStop catching;
        std::thread stopper([&dir] {
            for (int k = 0; k < 3; ++k) wait_for_text(dir / ("pid-" + std::to_string(k)), 10);
            kill(getpid(), SIGTERM);
        });
        r = kd::run_local({stage("parts", parts), stage("after", {sh("true", "o")})}, options);
        stopper.join();
    }

    EXPECT_LT(seconds_since(start), 20.0);
    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.status.status(), 128 + SIGTERM);
    EXPECT_EQ(r.stop_signal, SIGTERM);
    EXPECT_EQ(r.failed_stage, -1);
    EXPECT_EQ(r.status.message(), "stopped by signal 15 (Terminated)");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.stages[0].tasks[k].outcome, kd::TaskOutcome::stopped);
        EXPECT_TRUE(process_ended(pid_in(dir / ("pid-" + std::to_string(k)))));
    }
    EXPECT_EQ(r.stages[1].tasks[0].outcome, kd::TaskOutcome::not_run);
}

TEST(SbatchArgs, SplitAtWhiteSpaceOnlyAndRefuseQuoting) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"", true, {}},
        {"   ", true, {}},
        {"--partition=debug", true, {"--partition=debug"}},
        {"  -p debug\t--time=1:00:00\n--account=survey-7 ",
         true,
         {"-p", "debug", "--time=1:00:00", "--account=survey-7"}},
        {"--constraint=a&b|c --comment=$HOME;`x`",
         true,
         {"--constraint=a&b|c", "--comment=$HOME;`x`"}},
        {"--comment='two words'", false, {}},
        {"--comment=\"two words\"", false, {}},
        {"--comment=two\\ words", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> words{"left over"};
        const RunStatus split = kd::split_sbatch_args(c.text, words);
        EXPECT_EQ(!split.failed(), c.ok);
        EXPECT_EQ(words, c.words);
        if (c.ok) {
            EXPECT_EQ(split.message(), "");
        } else {
            EXPECT_NE(
                split.message().find("--sbatch-args: quotes and backslashes are not supported"),
                std::string::npos)
                << split.message();
        }
    }
}

TEST(SbatchArgs, OptionsThatTheEngineSetsItselfAreRefused) {
    const std::vector<std::string> accepted = {"-p",
                                               "debug",
                                               "--partition=debug",
                                               "--time=1:00:00",
                                               "-t",
                                               "5",
                                               "-A",
                                               "survey",
                                               "--account=survey",
                                               "--job-name=x",
                                               "-J",
                                               "x",
                                               "--export=NONE",
                                               "--wait-all-nodes=1",
                                               "--cpus-per-task=2",
                                               "-c",
                                               "2",
                                               "--mem=4G",
                                               "--exclusive",
                                               "--part=debug",
                                               "--qos=low"};
    EXPECT_FALSE(kd::check_sbatch_args(accepted).failed());
    const std::vector<std::string> refused = {"--array=0-3",
                                              "--arr=1",
                                              "-a1",
                                              "-a",
                                              "--output=x",
                                              "--out=x",
                                              "-o",
                                              "--error=y",
                                              "-e",
                                              "-ey",
                                              "--dependency=afterok:1",
                                              "--dep=x",
                                              "-d",
                                              "--chdir=/",
                                              "-D",
                                              "--parsable",
                                              "--wait",
                                              "-W",
                                              "--wrap=true",
                                              "--wra=true"};
    for (const std::string &word : refused) {
        SCOPED_TRACE(word);
        EXPECT_EQ(kd::check_sbatch_args({"-p", "debug", word}).message(),
                  "--sbatch-args: " + word + " is set by kavelin-dist itself");
    }

    // Refused before anything is written or submitted.
    fixture::TempDir dir;
    kd::SlurmOptions options;
    options.work_dir = dir.path();
    options.sbatch_args = {"--time=5", "--output=elsewhere"};
    kd::RunResult r =
        kd::run_slurm({stage("parts", {sh("touch " + (dir / "ran"), "/dev/null")})}, options);
    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.status.message(),
              "--sbatch-args: --output=elsewhere is set by kavelin-dist itself");
    EXPECT_FALSE(exists(dir / "parts"));
}

// ---- Slurm engine ----------------------------------------------------------------------

// The jobs among ids that are still waiting, running or ending.
std::string active_jobs(const kd::RunResult &r) {
    std::string ids;
    for (const kd::StageResult &s : r.stages)
        if (!s.job_id.empty()) ids += (ids.empty() ? "" : ",") + s.job_id;
    // A run that submitted nothing has no ids to ask for, and so no active jobs.
    if (ids.empty()) return "";
    // Errors of squeue are read along with its output, so a query that fails with a message does
    // not pass for an empty queue where a test expects "".
    return fixture::command_output("squeue --noheader --array --jobs=" + ids +
                                   " --states=pending,configuring,running,completing,suspended"
                                   " --format='%i %T' 2>&1");
}

class SlurmEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // FAIL and GTEST_SKIP both return from here, so without a cluster the folder is not
        // entered and the test's body does not run.
        const std::string missing = fixture::slurm_missing();
        if (!missing.empty()) {
            if (fixture::slurm_required()) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        // A pointer, so that the folder is entered here, after the check for a cluster, and not
        // when the fixture is built.
        in_ = std::make_unique<InDir>(dir_.path());
        mkdir("work", 0777);
        options_.work_dir = "work";
        // A short interval, so that the tests do not spend their time between two looks at the
        // queue.
        options_.poll_ms = 100;
        options_.job_name_prefix = "kavelin-test-";
    }
    void TearDown() override {
        // The folder is left here, ahead of the fixture's destruction, which ends dir_. After a
        // skipped SetUp the pointer is null and the reset does nothing.
        in_.reset();
    }
    fixture::TempDir dir_;
    std::unique_ptr<InDir> in_;
    kd::SlurmOptions options_;
};

TEST_F(SlurmEngine, RunsTwoStagesTheSecondAfterTheFirstSucceeded) {
    mkdir("sub", 0777);
    setenv("KAVELIN_DIST_TEST", "value with  spaces", 1);
    std::vector<kd::Task> parts = contract_tasks();
    for (int k = 0; k < 3; ++k) {
        parts.push_back(sh("sleep 1; echo " + std::to_string(k) + " > part-" + std::to_string(k),
                           "log-" + std::to_string(k)));
    }
    parts.push_back(sh("printf '%s' \"$SLURM_JOB_NAME\"; echo to-the-job-log >&2", "job-name"));
    // The merge reads what the parts wrote: started early, it would find nothing.
    kd::Stage merge = stage("merge", {sh("cat part-0 part-1 part-2", "merged")});
    options_.sbatch_args = {"--job-name=chosen-by-the-user", "--ntasks=1"};

    kd::RunResult r = kd::run_slurm({stage("parts", parts), merge}, options_);

    ASSERT_FALSE(r.status.failed()) << r.status.message();
    EXPECT_EQ(r.status.message(), "");
    ASSERT_EQ(r.stages.size(), 2u);
    EXPECT_FALSE(r.stages[0].job_id.empty());
    EXPECT_FALSE(r.stages[1].job_id.empty());
    EXPECT_NE(r.stages[0].job_id, r.stages[1].job_id);
    for (const kd::StageResult &s : r.stages) {
        for (const kd::TaskResult &t : s.tasks) {
            EXPECT_EQ(t.outcome, kd::TaskOutcome::succeeded) << t.detail;
            EXPECT_EQ(t.exit_status, 0);
        }
    }
    expect_contract_outputs(dir_);
    EXPECT_EQ(read_text(dir_ / "merged"), "0\n1\n2\n");
    EXPECT_EQ(read_text(dir_ / "job-name"), "chosen-by-the-user");
    const std::string last = std::to_string(parts.size() - 1);
    EXPECT_EQ(read_text(dir_ / ("work/parts/task-" + last + ".log")), "to-the-job-log\n");
    EXPECT_EQ(read_text(dir_ / "work/parts/task-0.status"), "0\n");
    EXPECT_EQ(read_text(dir_ / "work/merge/task-0.status"), "0\n");
    EXPECT_EQ(active_jobs(r), "");
}

// With retries, the jobs go with --no-requeue (the engine counts the attempts) and a stage is
// submitted only once the one before it has succeeded: while the parts run, the merge has no
// job yet. Each stage's jobs file lists its job. (The retries themselves, after a node is lost,
// are tested with kavelin-dist on a cluster of four nodes: tests/dist/test_dist_recovery.cpp.)
TEST_F(SlurmEngine, WithRetriesALaterStageIsSubmittedOnceTheOneBeforeSucceeded) {
    options_.retries = 2;
    std::vector<kd::Task> parts = {
        sh("echo $SLURM_ARRAY_JOB_ID > started; while [ ! -e go ]; do sleep 0.05; done", "out-0")};
    std::string merge_jobs_while_parts_ran = "?";
    std::string requeue;
    std::thread watcher([&] {
        if (wait_for_text(dir_ / "started", 60).empty()) return;
        std::string id = read_text(dir_ / "started");
        id.erase(id.find_last_not_of("\n") + 1);
        requeue = fixture::command_output("scontrol -o show job " + id + " 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a few looks at the queue
        merge_jobs_while_parts_ran = exists(dir_ / "work/merge/jobs") ? "some" : "none";
        fixture::write_text(dir_ / "go", "");
    });

    kd::RunResult r = kd::run_slurm(
        {stage("parts", parts), stage("merge", {sh("echo merged", "merged")})}, options_);

    watcher.join();
    ASSERT_FALSE(r.status.failed()) << r.status.message();
    EXPECT_EQ(merge_jobs_while_parts_ran, "none");
    EXPECT_NE(requeue.find("Requeue=0"), std::string::npos) << requeue;
    EXPECT_EQ(read_text(dir_ / "merged"), "merged\n");
    EXPECT_EQ(read_text(dir_ / "work/parts/jobs"), r.stages[0].job_id + "\n");
    EXPECT_EQ(read_text(dir_ / "work/merge/jobs"), r.stages[1].job_id + "\n");
    EXPECT_EQ(kd::submitted_jobs("work", "parts"), std::vector<std::string>{r.stages[0].job_id});
    std::vector<std::string> stages = kd::submitted_stages("work");
    std::sort(stages.begin(), stages.end());
    EXPECT_EQ(stages, (std::vector<std::string>{"merge", "parts"}));
    for (const kd::StageResult &st : r.stages)
        for (const kd::TaskResult &t : st.tasks) {
            EXPECT_EQ(t.outcome, kd::TaskOutcome::succeeded) << t.detail;
            EXPECT_EQ(t.retries, 0u);
        }
    EXPECT_EQ(active_jobs(r), "");
}

// The Slurm engine tells of each task as the queue or its status file shows its end.
TEST_F(SlurmEngine, TellsOfEachTaskThatRanAsItEnds) {
    std::vector<Told> told;
    options_.task_ended = teller(told);

    kd::RunResult r = kd::run_slurm(stages_to_tell(false), options_);

    EXPECT_TRUE(r.status.failed());
    expect_told(told);
    EXPECT_EQ(active_jobs(r), "");
}

TEST_F(SlurmEngine, FailingTaskCancelsEveryOtherJobOfTheRun) {
    std::vector<kd::Task> parts = {
        sh("echo $$ > pid-0; exec sleep 120", "out-0"),
        sh("while [ ! -s pid-0 ]; do sleep 0.05; done; echo failing; exit 3", "out-1"),
        sh("exec sleep 120", "out-2")};
    auto start = Clock::now();

    kd::RunResult r = kd::run_slurm(
        {stage("parts", parts), stage("merge", {sh("touch merged", "out")})}, options_);

    EXPECT_LT(seconds_since(start), 60.0);
    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_stage, 0);
    EXPECT_EQ(r.failed_task, 1);
    const std::string element = r.stages[0].job_id + "_1";
    EXPECT_EQ(r.status.message(), "stage parts, task 1: failed (exit status 3, Slurm job " +
                                      element + " FAILED, NonZeroExitCode)");
    const auto &t = r.stages[0].tasks;
    EXPECT_EQ(t[1].outcome, kd::TaskOutcome::failed);
    EXPECT_EQ(t[1].exit_status, 3);
    EXPECT_EQ(t[0].outcome, kd::TaskOutcome::stopped);
    EXPECT_EQ(t[2].outcome, kd::TaskOutcome::stopped);
    EXPECT_EQ(r.stages[1].tasks[0].outcome, kd::TaskOutcome::stopped);
    EXPECT_EQ(read_text(dir_ / "out-1"), "failing\n");
    EXPECT_EQ(read_text(dir_ / "work/parts/task-1.status"), "3\n");
    EXPECT_FALSE(exists(dir_ / "merged"));
    EXPECT_EQ(active_jobs(r), "");
    EXPECT_TRUE(process_ended(pid_in(dir_ / "pid-0")));
}

TEST_F(SlurmEngine, MissingProgramFailsWithTheShellsStatusAndMessage) {
    kd::RunResult r =
        kd::run_slurm({stage("parts", {{{"/no/such/program", "x"}, "", "out", ""}})}, options_);

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_task, 0);
    EXPECT_EQ(r.stages[0].tasks[0].outcome, kd::TaskOutcome::failed);
    EXPECT_EQ(r.stages[0].tasks[0].exit_status, 127);
    std::string log = read_text(dir_ / "work/parts/task-0.log");
    EXPECT_NE(log.find("/no/such/program"), std::string::npos) << log;
}

// As in the local engine: a task that ends by a signal of its own (not the engine's, not a
// cancellation) is signalled, with the signal, not failed with the shell's 128 + N.
TEST_F(SlurmEngine, TaskEndedBySignalFailsTheRun) {
    kd::RunResult r = kd::run_slurm({stage("parts", {sh("kill -KILL $$", "out")})}, options_);

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_task, 0);
    const kd::TaskResult &t = r.stages[0].tasks[0];
    EXPECT_EQ(t.outcome, kd::TaskOutcome::signalled);
    EXPECT_EQ(t.signal, SIGKILL);
    EXPECT_EQ(t.detail.rfind("signal 9 (Killed), Slurm job " + r.stages[0].job_id + "_0 FAILED", 0),
              0u)
        << t.detail;
    EXPECT_EQ(read_text(dir_ / "work/parts/task-0.status"), "137\n");
}

TEST_F(SlurmEngine, TaskCancelledWhileRunningFailsTheRun) {
    std::vector<kd::Task> parts = {sh("echo $SLURM_ARRAY_JOB_ID > job-id; exec sleep 120", "out-0"),
                                   sh("exec sleep 120", "out-1")};
    std::thread canceller([this] {
        if (!wait_for_text(dir_ / "job-id", 60).empty()) {
            std::string id = read_text(dir_ / "job-id");
            id.erase(id.find_last_not_of("\n") + 1);
            fixture::command_output("scancel " + id + "_0");
        }
    });

    kd::RunResult r = kd::run_slurm({stage("parts", parts)}, options_);

    canceller.join();
    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_task, 0);
    const kd::TaskResult &t = r.stages[0].tasks[0];
    EXPECT_EQ(t.outcome, kd::TaskOutcome::cancelled);
    EXPECT_EQ(t.detail.rfind("Slurm job " + r.stages[0].job_id + "_0 CANCELLED", 0), 0u)
        << t.detail;
    EXPECT_EQ(r.stages[0].tasks[1].outcome, kd::TaskOutcome::stopped);
    EXPECT_EQ(active_jobs(r), "");
}

TEST_F(SlurmEngine, StopRequestCancelsEveryJob) {
    std::vector<kd::Task> parts = {sh("echo started > started; exec sleep 120", "out-0"),
                                   sh("exec sleep 120", "out-1")};
    options_.stop_requested = CatchStop::asked();
    kd::RunResult r;
    {
        const CatchStop catching;
        std::thread stopper([this] {
            wait_for_text(dir_ / "started", 60);
            kill(getpid(), SIGINT);
        });
        r = kd::run_slurm({stage("parts", parts), stage("merge", {sh("touch merged", "out")})},
                          options_);
        stopper.join();
    }

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.status.status(), 128 + SIGINT);
    EXPECT_EQ(r.stop_signal, SIGINT);
    EXPECT_EQ(r.failed_stage, -1);
    EXPECT_EQ(r.status.message(), "stopped by signal 2 (Interrupt)");
    for (const kd::StageResult &s : r.stages)
        for (const kd::TaskResult &t : s.tasks) EXPECT_EQ(t.outcome, kd::TaskOutcome::stopped);
    EXPECT_FALSE(exists(dir_ / "merged"));
    EXPECT_EQ(active_jobs(r), "");
}

TEST_F(SlurmEngine, TaskOverItsTimeLimitTimesOut) {
    // The controller looks at time limits every 30 s: this takes 60 to 90 s.
    const char *skip = getenv("KAVELIN_SKIP_SLOW_SLURM_TESTS");
    if (skip != nullptr && std::string(skip) == "1")
        GTEST_SKIP() << "slow (KAVELIN_SKIP_SLOW_SLURM_TESTS=1)";
    options_.sbatch_args = {"--time=0:01"};  // one minute: Slurm's smallest limit
    kd::RunResult r = kd::run_slurm({stage("parts", {sh("exec sleep 600", "out")})}, options_);

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_task, 0);
    const kd::TaskResult &t = r.stages[0].tasks[0];
    EXPECT_EQ(t.outcome, kd::TaskOutcome::timed_out);
    EXPECT_EQ(t.detail, "Slurm job " + r.stages[0].job_id + "_0 TIMEOUT, TimeLimit");
    EXPECT_EQ(active_jobs(r), "");
}

TEST_F(SlurmEngine, RefusedSubmissionNamesTheStageAndSubmitsNothing) {
    options_.sbatch_args = {"--partition=no-such-partition"};

    kd::RunResult r = kd::run_slurm(
        {stage("parts", {sh("touch ran", "out")}), stage("merge", {sh("touch ran", "out")})},
        options_);

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.failed_stage, 0);
    EXPECT_EQ(r.failed_task, -1);
    EXPECT_EQ(r.status.message().rfind("sbatch refused stage parts: ", 0), 0u)
        << r.status.message();
    EXPECT_NE(r.status.message().find("partition"), std::string::npos) << r.status.message();
    EXPECT_EQ(r.stages[0].job_id, "");
    EXPECT_EQ(r.stages[1].job_id, "");
    EXPECT_EQ(r.stages[0].tasks[0].outcome, kd::TaskOutcome::not_started);
    EXPECT_EQ(r.stages[1].tasks[0].outcome, kd::TaskOutcome::not_run);
    EXPECT_FALSE(exists(dir_ / "ran"));
}

TEST_F(SlurmEngine, ExistingStageFolderIsRefused) {
    mkdir("work/parts", 0777);
    kd::RunResult r = kd::run_slurm({stage("parts", {sh("touch ran", "out")})}, options_);

    EXPECT_TRUE(r.status.failed());
    EXPECT_EQ(r.status.message(), "cannot create " + dir_.path() + "/work/parts: File exists");
    EXPECT_FALSE(exists(dir_ / "ran"));
}

}  // namespace
