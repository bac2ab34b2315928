// Child processes: starting a command line without a shell, running a short command
// while collecting what it prints, and the pauses between two looks.
#include "engine/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace kavelin_dist::detail {

int spawn(const ChildSetup &setup, pid_t &pid) {
    std::vector<char *> argv;
    for (const std::string &word : setup.argv) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    int error = 0;
    const int fds[3] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
    for (int target = 0; target < 3 && error == 0; ++target)
        if (fds[target] >= 0)
            error = posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    if (error == 0 && !setup.workdir.empty())
        error = posix_spawn_file_actions_addchdir_np(&actions, setup.workdir.c_str());

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (setup.own_group) flags |= POSIX_SPAWN_SETPGROUP;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    if (error == 0) error = posix_spawnattr_setflags(&attributes, flags);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0 && setup.own_group) error = posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char *> env;
    if (setup.env) {
        for (const std::string &word : *setup.env) env.push_back(const_cast<char *>(word.c_str()));
        env.push_back(nullptr);
    }
    if (error == 0)
        error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(),
                             setup.env ? env.data() : environment());

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

Captured run_capture(const std::vector<std::string> &argv) {
    Captured captured;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        captured.spawn_error = errno;
        return captured;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        captured.spawn_error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return captured;
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    ChildSetup setup;
    setup.argv = argv;
    setup.stdin_fd = null_fd;
    setup.stdout_fd = out_pipe[1];
    setup.stderr_fd = err_pipe[1];
    pid_t pid = -1;
    captured.spawn_error = spawn(setup, pid);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (null_fd >= 0) close(null_fd);

    if (captured.spawn_error == 0) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string *into[2] = {&captured.out, &captured.err};
        int open_count = 2;
        char buffer[4096];
        while (open_count > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    into[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        while (waitpid(pid, &captured.status, 0) < 0 && errno == EINTR) {
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return captured;
}

bool exited_zero(const Captured &c) {
    return c.spawn_error == 0 && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

char **environment() {
    return environ;
}

void pause_ms(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
}

}  // namespace kavelin_dist::detail
