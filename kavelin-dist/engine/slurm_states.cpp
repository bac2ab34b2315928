// How a job array's element ended, as Slurm and the element's wrapper tell it.
#include "engine/slurm_states.h"

#include <signal.h>
#include <sys/wait.h>

namespace kavelin_dist::detail {

namespace {

// The signal that ended a task whose wrapper recorded `status`: the shell reports a command
// ended by signal N as status 128 + N. 0 for an exit status of the task's own.
int signal_of_status(int status) {
    return status > 128 && status - 128 < NSIG ? status - 128 : 0;
}

}  // namespace

TaskOutcome outcome_of(const QueueEntry &e) {
    const std::string &s = e.state;
    if (s == "COMPLETED") return TaskOutcome::succeeded;
    if (s == "FAILED" || s == "SPECIAL_EXIT") return TaskOutcome::failed;
    if (s == "CANCELLED" || s == "PREEMPTED" || s == "REVOKED") return TaskOutcome::cancelled;
    if (s == "TIMEOUT" || s == "DEADLINE") return TaskOutcome::timed_out;
    if (s == "NODE_FAIL" || s == "BOOT_FAIL") return TaskOutcome::node_failed;
    if (s == "OUT_OF_MEMORY") return TaskOutcome::out_of_memory;
    if (s == "PENDING" && e.reason == "DependencyNeverSatisfied") return TaskOutcome::never_runs;
    return TaskOutcome::not_run;  // PENDING, CONFIGURING, RUNNING, COMPLETING, SUSPENDED, ...
}

bool retryable_state(const std::string &state) {
    return state == "NODE_FAIL" || state == "BOOT_FAIL" || state == "PREEMPTED";
}

int exit_status_of(int recorded, int code) {
    return recorded >= 0 ? recorded : (WIFEXITED(code) ? WEXITSTATUS(code) : -1);
}

void set_failed_end(TaskResult &t, int recorded, int code, const std::string &how) {
    const int sig =
        recorded >= 0 ? signal_of_status(recorded) : (WIFSIGNALED(code) ? WTERMSIG(code) : 0);
    const std::string tail = how.empty() ? "" : ", " + how;
    if (sig != 0) {
        t.outcome = TaskOutcome::signalled;
        t.signal = sig;
        t.exit_status = -1;
        t.detail = signal_words(sig) + tail;
        return;
    }
    t.outcome = TaskOutcome::failed;
    t.exit_status = exit_status_of(recorded, code);
    t.detail = "exit status " + std::to_string(t.exit_status) + tail;
}

}  // namespace kavelin_dist::detail
