// What the engines share and keep to themselves: checks of a run, paths, child processes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kavelin_dist::detail {

// The driver's working directory, absolute.
std::string current_dir();

// path when absolute, else base/path.
std::string absolute_path(const std::string &path, const std::string &base);

// Why the stages cannot be run (a bad or repeated stage name, a task without argv), or "".
std::string check_stages(const std::vector<Stage> &stages);

// A result for the given stages with every task not_run, stage names filled in.
RunResult empty_result(const std::vector<Stage> &stages);

// Marks stage s, task k as the run's failure when it is the first one (by stage, then task)
// and composes the message.
void note_failure(RunResult &result, int stage, int task);

// "exit status 3", "signal 9 (Killed)" for a status from waitpid.
std::string describe_wait_status(int status);

// Ends a run's result: a stop without a failure of a task gets its message ("stopped by
// signal 15 (Terminated)"), and the run is ok when nothing failed, nothing stopped it and
// `trouble` (what went wrong besides the tasks) is empty.
void settle_result(RunResult &result, const std::string &trouble = "");

// Why `path` cannot be used as a folder ("not a folder", "No such file or directory"), or "".
std::string folder_problem(const std::string &path);

// Sleeps for ms milliseconds; a signal cuts it short.
void pause_ms(unsigned ms);

// The environment of this process, for posix_spawn.
char **environment();

// Starts argv (PATH looked up when argv[0] has no '/') as a child process: in workdir
// (empty: this one's), with the given descriptors as its standard input, output and error
// (-1: inherited), in a process group of its own when own_group, with the environment
// `env` ("NAME=value"; none given: this process's), with the signals this process catches
// or ignores back at their defaults and none blocked. Returns 0, or the errno of the failed
// start.
struct ChildSetup {
    std::vector<std::string> argv;
    std::string workdir;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool own_group = false;
    std::optional<std::vector<std::string>> env;
};
int spawn(const ChildSetup &setup, pid_t &pid);

// Runs argv (PATH looked up) with standard input from /dev/null and waits for it,
// collecting its standard output and standard error. spawn_error is the errno of a
// failed start (then status is meaningless); status is waitpid's.
struct Captured {
    int spawn_error = 0;
    int status = 0;
    std::string out;
    std::string err;
};
Captured run_capture(const std::vector<std::string> &argv);

// Whether a captured command started and ended with exit status 0.
bool exited_zero(const Captured &c);

// "sbatch --parsable ..." with words containing spaces or quotes shown in single quotes:
// for messages only.
std::string show_command(const std::vector<std::string> &argv);

}  // namespace kavelin_dist::detail
