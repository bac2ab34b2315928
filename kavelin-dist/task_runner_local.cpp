// The local engine: every task a child process of the driver, at most
// max_parallel of a stage at once, started in task order.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "task_runner.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    stop_signal = sig;
}

// The driver's handlers for the signals that ask it to stop, while stages run.
struct StopSignals {
    struct sigaction saved[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    StopSignals() {
        stop_signal = 0;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = on_stop_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: a signal ends the wait for a child
        for (int k = 0; k < 3; ++k) sigaction(signals[k], &act, &saved[k]);
    }
    ~StopSignals() {
        for (int k = 0; k < 3; ++k) sigaction(signals[k], &saved[k], nullptr);
    }
};

// Starts a task; -1 when its output file cannot be made or no process can be.
pid_t start_task(const Task &task) {
    const int out = open(task.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return -1;
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        close(out);
        return -1;
    }
    std::vector<std::string> words = task.argv;
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Handlers are reset by exec; the signal mask is not.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        if (!task.workdir.empty() && chdir(task.workdir.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(in);
    return pid;
}

// Runs one stage; true when every task succeeded.
//
// A test hook: with KAVELIN_DIST_TEST_REVERSE set, the tasks run one at a
// time from the last, and a failure stops the stage, as an engine does that
// finishes later tasks first and cancels all on a failure.
bool run_stage(const Stage &stage, unsigned max_parallel, std::vector<TaskOutcome> &outcomes) {
    const size_t n = stage.tasks.size();
    outcomes.assign(n, {});
    const bool reverse = getenv("KAVELIN_DIST_TEST_REVERSE") != nullptr;
    const bool ordered = stage.ordered && !reverse;
    if (reverse) max_parallel = 1;
    std::map<pid_t, size_t> running;
    std::set<pid_t> stopped_by_us;
    size_t next = 0;
    size_t first_failure = n;  // the lowest task index that did not succeed
    bool stop_all = false;

    auto stop = [&](pid_t pid) {
        if (stopped_by_us.insert(pid).second) kill(pid, SIGKILL);
    };
    auto note_failure = [&](size_t task) {
        if (task < first_failure) first_failure = task;
        if (!ordered) stop_all = true;
        for (const auto &[pid, index] : running) {
            if (stop_all || index > first_failure) stop(pid);
        }
    };

    for (;;) {
        while (stop_signal == 0 && !stop_all && running.size() < max_parallel && next < n &&
               next < first_failure) {
            const size_t task = reverse ? n - 1 - next++ : next++;
            const pid_t pid = start_task(stage.tasks[task]);
            if (pid < 0) {
                outcomes[task].end = TaskEnd::failed;
                outcomes[task].status = 127;
                outcomes[task].reason = std::string("could not be started: ") + strerror(errno);
                note_failure(task);
                continue;
            }
            running.emplace(pid, task);
        }
        if (running.empty()) break;
        int wstatus = 0;
        const pid_t pid = waitpid(-1, &wstatus, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                if (stop_signal != 0) {
                    stop_all = true;
                    for (const auto &[p, index] : running) stop(p);
                }
                continue;
            }
            break;  // no child left to wait for
        }
        const auto found = running.find(pid);
        if (found == running.end()) continue;
        const size_t task = found->second;
        running.erase(found);
        TaskOutcome &o = outcomes[task];
        if (stopped_by_us.count(pid) != 0) {
            o.end = TaskEnd::stopped;
        } else if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) {
            o.end = TaskEnd::succeeded;
        } else if (WIFEXITED(wstatus)) {
            o.end = TaskEnd::failed;
            o.status = WEXITSTATUS(wstatus);
            note_failure(task);
        } else {
            o.end = TaskEnd::signalled;
            o.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
            o.reason = std::string("ended by signal ") + std::to_string(o.signal) + " (" +
                       strsignal(o.signal) + ")";
            note_failure(task);
        }
    }
    for (const TaskOutcome &o : outcomes) {
        if (o.end != TaskEnd::succeeded) return false;
    }
    return true;
}

}  // namespace

bool run_stages_local(const RunnerOptions &options, const std::vector<Stage> &stages,
                      std::vector<std::vector<TaskOutcome>> &outcomes,
                      const std::function<void(size_t)> &stage_done, int *interrupted) {
    StopSignals signals;
    outcomes.assign(stages.size(), {});
    for (size_t s = 0; s < stages.size(); ++s) outcomes[s].assign(stages[s].tasks.size(), {});
    const unsigned parallel = options.max_parallel > 0 ? options.max_parallel : 1;
    for (size_t s = 0; s < stages.size(); ++s) {
        const bool all = run_stage(stages[s], parallel, outcomes[s]);
        if (stop_signal != 0) {
            if (interrupted != nullptr) *interrupted = stop_signal;
            return false;
        }
        if (!all) return false;
        if (stage_done) stage_done(s);
    }
    return true;
}
