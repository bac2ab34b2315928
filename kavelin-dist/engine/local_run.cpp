// The local engine's run: the tasks of a stage as child processes of the driver, a bounded
// number at a time, each in a process group of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/process.h"
#include "engine/results.h"
#include "engine/thread_share.h"

namespace kavelin_dist {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    pid_t pid;
    int task;
    bool signalled_by_us;
};

// How the tasks of a stage are started, stopped and told of.
struct StageSetup {
    unsigned max_parallel = 1;
    unsigned kill_grace_ms = 5000;
    std::string cwd;               // relative paths are taken from here
    std::vector<std::string> env;  // the tasks' environment
    const TaskEnded *ended = nullptr;
    const StopRequested *stop = nullptr;
};

// Creates (or truncates) a file for a task's output, its descriptor in `fd`.
RunStatus open_output(const std::string &path, int &fd) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return detail::cannot_create(path, errno);
    return {};
}

// The descriptors of a task's standard input, output and error, opened for its start and
// closed once it has started.
struct TaskFiles {
    int out = -1;
    int err = -1;
    int in = -1;
    TaskFiles() = default;
    ~TaskFiles() {
        if (in >= 0) close(in);
        if (err >= 0 && err != out) close(err);
        if (out >= 0) close(out);
    }
    TaskFiles(const TaskFiles &) = delete;
    TaskFiles &operator=(const TaskFiles &) = delete;
};

// Opens the files of a task: its output, its standard error when it has a file of its own
// (the output's, when they are the same), standard input from /dev/null.
RunStatus open_task_files(const Task &task, const std::string &cwd, TaskFiles &files) {
    const std::string out_path = detail::absolute_path(task.stdout_path, cwd);
    if (const RunStatus s = open_output(out_path, files.out); s.failed()) return s;
    if (!task.stderr_path.empty()) {
        const std::string err_path = detail::absolute_path(task.stderr_path, cwd);
        if (err_path == out_path)
            files.err = files.out;
        else if (const RunStatus s = open_output(err_path, files.err); s.failed())
            return s;
    }
    files.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
}

// Starts a task; refused, with the reason, when it cannot start.
RunStatus start_task(const Task &task, const StageSetup &stage, pid_t &pid) {
    const std::string workdir = detail::absolute_path(task.workdir, stage.cwd);
    if (const RunStatus s = detail::check_folder("working directory", workdir); s.failed())
        return s;
    TaskFiles files;
    if (const RunStatus s = open_task_files(task, stage.cwd, files); s.failed()) return s;
    detail::ChildSetup setup;
    setup.argv = task.argv;
    setup.workdir = workdir;
    setup.stdin_fd = files.in;
    setup.stdout_fd = files.out;
    setup.stderr_fd = files.err;
    setup.own_group = true;
    setup.env = stage.env;
    if (const int error = detail::spawn(setup, pid); error != 0)
        return detail::cannot_run(task.argv[0], error);
    return {};
}

// A task's end from waitpid's answer: `done` (the pid, or -1 with errno telling why) and
// `status`; `stopped` when the engine had signalled it to end.
void set_end(TaskResult &t, pid_t done, int status, bool stopped) {
    t.detail = detail::describe_wait_status(status);
    if (done < 0) {
        t.outcome = TaskOutcome::lost;
        t.detail = std::string("waitpid: ") + std::strerror(errno);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        t.outcome = TaskOutcome::succeeded;
        t.exit_status = 0;
    } else if (stopped) {
        t.outcome = TaskOutcome::stopped;
        if (WIFEXITED(status)) t.exit_status = WEXITSTATUS(status);
    } else if (WIFEXITED(status)) {
        t.outcome = TaskOutcome::failed;
        t.exit_status = WEXITSTATUS(status);
    } else {
        t.outcome = TaskOutcome::signalled;
        t.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
}

// One stage as it runs: its tasks running and the next to start, and whether it is ending
// (after a failure or a stop: start nothing more, stop the rest).
struct StageRun {
    const Stage &stage;
    int s;
    const StageSetup &setup;
    RunResult &result;
    std::vector<Running> running;
    std::size_t next = 0;
    bool ending = false;
    bool sent_kill = false;
    Clock::time_point kill_at{};
};

// Starts tasks while there is room for them and nothing ends the stage; a task that cannot
// start is the stage's failure.
void start_tasks(StageRun &run) {
    std::vector<TaskResult> &tasks = run.result.stages[run.s].tasks;
    while (!run.ending && run.running.size() < run.setup.max_parallel &&
           run.next < run.stage.tasks.size()) {
        const int k = static_cast<int>(run.next++);
        pid_t pid = -1;
        if (const RunStatus s = start_task(run.stage.tasks[k], run.setup, pid); s.failed()) {
            tasks[k].outcome = TaskOutcome::not_started;
            tasks[k].detail = s.message();
            detail::note_failure(run.result, run.s, k);
            run.ending = true;
        } else {
            run.running.push_back({pid, k, false});
        }
    }
}

// Takes the end of every task that has ended, telling of each; true when one had.
bool reap_tasks(StageRun &run) {
    const TaskEnded &ended = *run.setup.ended;
    bool reaped = false;
    for (std::size_t i = 0; i < run.running.size();) {
        int status = 0;
        const pid_t done = waitpid(run.running[i].pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        const int k = run.running[i].task;
        TaskResult &t = run.result.stages[run.s].tasks[k];
        set_end(t, done, status, run.running[i].signalled_by_us);
        if (t.outcome != TaskOutcome::succeeded && t.outcome != TaskOutcome::stopped) {
            detail::note_failure(run.result, run.s, k);
            run.ending = true;
        }
        if (ended) ended(static_cast<std::size_t>(run.s), static_cast<std::size_t>(k), t);
        run.running.erase(run.running.begin() + static_cast<std::ptrdiff_t>(i));
        reaped = true;
    }
    return reaped;
}

// Once the stage is ending: SIGTERM to every task still running (its process group), then
// SIGKILL to those still there after the grace period.
void stop_running(StageRun &run) {
    for (Running &r : run.running) {
        if (r.signalled_by_us) continue;
        kill(-r.pid, SIGTERM);
        r.signalled_by_us = true;
        run.kill_at = Clock::now() + std::chrono::milliseconds(run.setup.kill_grace_ms);
    }
    if (!run.running.empty() && !run.sent_kill && Clock::now() >= run.kill_at) {
        for (const Running &r : run.running) kill(-r.pid, SIGKILL);
        run.sent_kill = true;
    }
}

// Runs stage s; false when it did not succeed as a whole.
bool run_stage(const Stage &stage, int s, const StageSetup &setup, RunResult &result) {
    StageRun run{stage, s, setup, result, {}};
    for (;;) {
        if (!run.ending) {
            if (const int stop = detail::stop_asked(*setup.stop); stop != 0) {
                run.ending = true;
                result.stop_signal = stop;
            }
        }
        start_tasks(run);
        if (run.running.empty()) break;
        const bool reaped = reap_tasks(run);
        if (run.ending) stop_running(run);
        if (!reaped) detail::pause_ms(5);
    }
    return result.failed_stage < 0 && result.stop_signal == 0;
}

}  // namespace

RunResult run_local(const std::vector<Stage> &stages, const LocalOptions &options) {
    RunResult result = detail::empty_result(stages);
    result.status = detail::check_stages(stages);
    if (result.status.failed()) return result;

    const unsigned max_parallel =
        options.max_parallel != 0 ? options.max_parallel : usable_processors();
    StageSetup setup;
    setup.max_parallel = max_parallel;
    setup.kill_grace_ms = options.kill_grace_ms;
    setup.cwd = detail::current_dir();
    setup.ended = &options.task_ended;
    setup.stop = &options.stop_requested;
    const detail::Processors processors = detail::processors_here();
    for (std::size_t s = 0; s < stages.size(); ++s) {
        const auto at_once =
            static_cast<unsigned>(std::min<std::size_t>(max_parallel, stages[s].tasks.size()));
        setup.env = detail::share_processors(at_once, processors);
        if (!run_stage(stages[s], static_cast<int>(s), setup, result)) break;
    }

    detail::settle_result(result);
    return result;
}

}  // namespace kavelin_dist
