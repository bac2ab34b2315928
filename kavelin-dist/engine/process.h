// Child processes of the engines: a command line started without a shell, a short command
// run while what it prints is collected, and the pauses between two looks at them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kavelin_dist::detail {

// How a child process is started: argv (PATH looked up when argv[0] has no '/') in workdir
// (empty: this one's), with the given descriptors as its standard input, output and error
// (-1: inherited), in a process group of its own when own_group, with the environment `env`
// ("NAME=value"; none given: this process's), with the signals this process catches or
// ignores back at their defaults and none blocked.
struct ChildSetup {
    std::vector<std::string> argv;
    std::string workdir;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool own_group = false;
    std::optional<std::vector<std::string>> env;
};
// Starts the child; 0, or the errno of the failed start.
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

// The environment of this process, for posix_spawn.
char **environment();

// Sleeps for ms milliseconds; a signal cuts it short.
void pause_ms(unsigned ms);

}  // namespace kavelin_dist::detail
