// The local engine: the tasks of a stage as child processes of the driver, a bounded
// number at a time.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"

namespace kavelin_dist {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    pid_t pid;
    int task;
    bool signalled_by_us;
};

// Records that a task could not be started, and why; returns false.
bool not_started(TaskResult &result, const std::string &why) {
    result.outcome = TaskOutcome::not_started;
    result.detail = why;
    return false;
}

// Creates (or truncates) a file for a task's output; -1, with the reason in why, when it
// cannot.
int open_output(const std::string &path, std::string &why) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) why = "cannot create " + path + ": " + std::strerror(errno);
    return fd;
}

// How the tasks of a stage are started, stopped and told of.
struct StageSetup {
    unsigned max_parallel = 1;
    unsigned kill_grace_ms = 5000;
    std::string cwd;               // relative paths are taken from here
    std::vector<std::string> env;  // the tasks' environment
    const TaskEnded *ended = nullptr;
};

// Starts task k, or records why it could not start (then returns false).
bool start_task(const Task &task, const StageSetup &stage, TaskResult &result, pid_t &pid) {
    const std::string &cwd = stage.cwd;
    std::string workdir = detail::absolute_path(task.workdir, cwd);
    const std::string problem = detail::folder_problem(workdir);
    if (!problem.empty())
        return not_started(result, "working directory " + workdir + ": " + problem);
    std::string why;
    std::string out_path = detail::absolute_path(task.stdout_path, cwd);
    int out_fd = open_output(out_path, why);
    if (out_fd < 0) return not_started(result, why);
    int err_fd = -1;
    if (!task.stderr_path.empty()) {
        std::string err_path = detail::absolute_path(task.stderr_path, cwd);
        err_fd = err_path == out_path ? out_fd : open_output(err_path, why);
        if (err_fd < 0) {
            close(out_fd);
            return not_started(result, why);
        }
    }
    int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    detail::ChildSetup setup;
    setup.argv = task.argv;
    setup.workdir = workdir;
    setup.stdin_fd = in_fd;
    setup.stdout_fd = out_fd;
    setup.stderr_fd = err_fd;
    setup.own_group = true;
    setup.env = stage.env;
    int error = detail::spawn(setup, pid);

    if (in_fd >= 0) close(in_fd);
    if (err_fd >= 0 && err_fd != out_fd) close(err_fd);
    close(out_fd);
    if (error != 0)
        return not_started(result, "cannot run " + task.argv[0] + ": " + std::strerror(error));
    return true;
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

// Runs stage s; false when it did not succeed as a whole. `setup.ended` is told of each
// task reaped.
bool run_stage(const Stage &stage, int s, const StageSetup &setup, RunResult &result) {
    const TaskEnded &ended = *setup.ended;
    std::vector<TaskResult> &tasks = result.stages[s].tasks;
    std::vector<Running> running;
    std::size_t next = 0;
    bool ending = false;  // a failure or a stop: start nothing more, stop the rest
    bool sent_kill = false;
    Clock::time_point kill_at{};

    for (;;) {
        if (!ending && stop_requested() != 0) {
            ending = true;
            result.stop_signal = stop_requested();
        }
        while (!ending && running.size() < setup.max_parallel && next < stage.tasks.size()) {
            int k = static_cast<int>(next++);
            pid_t pid = -1;
            if (start_task(stage.tasks[k], setup, tasks[k], pid)) {
                running.push_back({pid, k, false});
            } else {
                detail::note_failure(result, s, k);
                ending = true;
            }
        }
        if (running.empty()) break;

        bool reaped = false;
        for (std::size_t i = 0; i < running.size();) {
            int status = 0;
            pid_t done = waitpid(running[i].pid, &status, WNOHANG);
            if (done == 0 || (done < 0 && errno == EINTR)) {
                ++i;
                continue;
            }
            TaskResult &t = tasks[running[i].task];
            set_end(t, done, status, running[i].signalled_by_us);
            if (t.outcome != TaskOutcome::succeeded && t.outcome != TaskOutcome::stopped) {
                detail::note_failure(result, s, running[i].task);
                ending = true;
            }
            if (ended)
                ended(static_cast<std::size_t>(s), static_cast<std::size_t>(running[i].task), t);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            reaped = true;
        }

        if (ending) {
            for (Running &r : running) {
                if (r.signalled_by_us) continue;
                kill(-r.pid, SIGTERM);
                r.signalled_by_us = true;
                kill_at = Clock::now() + std::chrono::milliseconds(setup.kill_grace_ms);
            }
            if (!running.empty() && !sent_kill && Clock::now() >= kill_at) {
                for (const Running &r : running) kill(-r.pid, SIGKILL);
                sent_kill = true;
            }
        }
        if (!reaped) detail::pause_ms(5);
    }
    return result.failed_stage < 0 && result.stop_signal == 0;
}

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// KAVELIN_THREADS as the user set it: a positive whole number, or 0.
unsigned users_thread_count() {
    const char *text = getenv("KAVELIN_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    unsigned value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = std::min(value * 10 + static_cast<unsigned>(*c - '0'), 1000000u);
    }
    return value;
}

// The environment of the tasks of a stage, `at_once` of them running side by
// side: this process's, with KAVELIN_THREADS set so that together they use at
// most the processors this process may use, each at least one thread, and no
// more than the user's own value.
std::vector<std::string> share_processors(unsigned at_once, unsigned cpus, unsigned users) {
    unsigned threads = std::max(1u, cpus / std::max(1u, at_once));
    if (users != 0) threads = std::min(threads, users);
    const std::string name = "KAVELIN_THREADS=";
    std::vector<std::string> env;
    for (char **e = detail::environment(); *e != nullptr; ++e)
        if (std::strncmp(*e, name.c_str(), name.size()) != 0) env.push_back(*e);
    env.push_back(name + std::to_string(threads));
    return env;
}

}  // namespace

RunResult run_local(const std::vector<Stage> &stages, const LocalOptions &options) {
    RunResult result = detail::empty_result(stages);
    result.message = detail::check_stages(stages);
    if (!result.message.empty()) return result;

    unsigned max_parallel = options.max_parallel;
    if (max_parallel == 0) {
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        max_parallel = cores > 0 ? static_cast<unsigned>(cores) : 1;
    }
    StageSetup setup;
    setup.max_parallel = max_parallel;
    setup.kill_grace_ms = options.kill_grace_ms;
    setup.cwd = detail::current_dir();
    setup.ended = &options.task_ended;
    // The tasks have this process's environment, with KAVELIN_THREADS set so
    // that the tiler's threads of the tasks running at once do not outnumber
    // the processors; this process's own is left as it is.
    const unsigned users = users_thread_count();
    const unsigned cpus = usable_cpus();
    for (std::size_t s = 0; s < stages.size(); ++s) {
        setup.env = share_processors(
            static_cast<unsigned>(std::min<std::size_t>(max_parallel, stages[s].tasks.size())),
            cpus, users);
        if (!run_stage(stages[s], static_cast<int>(s), setup, result)) break;
    }

    detail::settle_result(result);
    return result;
}

}  // namespace kavelin_dist
