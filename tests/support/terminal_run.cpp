/*
 * Runs a program to its end and returns its standard output, standard error and exit status
 * separately. Standard output always comes through a pipe, while standard error goes either to a
 * pseudo-terminal of a given width or to a scratch file. The parent reads the streams until they
 * end and only then waits for the child, because a child blocked on a full pipe would never exit.
 * Failures to set up in the parent throw; those in the child show as status 127.
 */
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "kavelin_run.h"

namespace fixture {

namespace {

// In the child: environment, directory, then the program.
[[noreturn]] void exec_kavelin(std::string program, const std::vector<std::string> &args,
                               const std::string &dir,
                               const std::map<std::string, std::string> &env) {
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // execv takes pointers to writable, null-terminated strings, so `copies` must stay unchanged
    // once argv points into it.
    std::vector<std::string> copies = args;
    std::vector<char *> argv{program.data()};
    for (auto &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and gives -1.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Reads what is available on `fd` into `into`; false at its end. A
// terminal's master side reports its end as EIO once the child is gone.
bool drain(int fd, std::string &into) {
    char chunk[65536];
    for (;;) {
        // One successful read per call: a second could block on this descriptor while the child
        // waits for the other to be emptied.
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads both descriptors until each has ended.
void read_both(int out_fd, std::string &out, int err_fd, std::string &err) {
    bool out_open = out_fd >= 0;
    bool err_open = err_fd >= 0;
    while (out_open || err_open) {
        // poll ignores a negative descriptor, so a stream that has ended no longer wakes the loop.
        pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        // Any event leads to a read, not just POLLIN: a hang-up may come alone, and only the read
        // finds the end and stops the polling.
        if (out_open && fds[0].revents != 0) out_open = drain(out_fd, out);
        if (err_open && fds[1].revents != 0) err_open = drain(err_fd, err);
    }
}

StreamsResult run_streams(const std::string &program, const std::vector<std::string> &args,
                          const std::string &dir, ErrorStream err,
                          const std::map<std::string, std::string> &env, unsigned short columns) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    StreamsResult result;

    if (err == ErrorStream::Terminal) {
        termios raw{};
        // Raw mode turns off output processing, so the terminal does not turn "\n" into "\r\n" and
        // the bytes arrive as written.
        cfmakeraw(&raw);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, &raw, &size);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            close(out_pipe[0]);
            // forkpty has put all three standard streams on the terminal; this moves standard
            // output back to the pipe.
            dup2(out_pipe[1], STDOUT_FILENO);
            close(out_pipe[1]);
            exec_kavelin(program, args, dir, env);
        }
        // The parent's copy of the write end must go, or the pipe would never report its end.
        close(out_pipe[1]);
        read_both(out_pipe[0], result.out, master, result.err);
        close(out_pipe[0]);
        close(master);
        result.status = wait_status(pid);
        return result;
    }

    TempDir scratch;
    const std::string err_path = scratch / "stderr";
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(127);
        dup2(fd, STDERR_FILENO);
        close(fd);
        exec_kavelin(program, args, dir, env);
    }
    close(out_pipe[1]);
    std::string unused;
    read_both(out_pipe[0], result.out, -1, unused);
    close(out_pipe[0]);
    result.status = wait_status(pid);
    // Read after the child has been waited for, when it has written all it will, and while
    // `scratch` still keeps the folder.
    const Bytes bytes = read_file(err_path);
    result.err.assign(bytes.begin(), bytes.end());
    return result;
}

}  // namespace

StreamsResult run_kavelin_streams(const std::vector<std::string> &args, const std::string &dir,
                                  ErrorStream err, const std::map<std::string, std::string> &env,
                                  unsigned short columns) {
    return run_streams(kavelin_path(), args, dir, err, env, columns);
}

StreamsResult run_kavelin_dist_streams(const std::vector<std::string> &args,
                                       const std::string &dir, ErrorStream err,
                                       const std::map<std::string, std::string> &env) {
    return run_streams(kavelin_dist_path(), args, dir, err, env, 80);
}

}  // namespace fixture
