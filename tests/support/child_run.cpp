#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fixture {

namespace {

// A program's command line and environment, made before the fork: the child
// of a process that runs other threads must not allocate (another thread may
// have held the allocator's lock at the fork), so it only calls execve.
class Command {
  public:
    Command(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &extra_env) {
        words_.push_back(program);
        words_.insert(words_.end(), args.begin(), args.end());
        // This process's environment, with the variables of extra_env set.
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string &extra : extra_env) {
                const size_t name = extra.find('=');  // "NAME=value"
                replaced = replaced || (name != std::string::npos &&
                                        entry.compare(0, name + 1, extra, 0, name + 1) == 0);
            }
            if (!replaced) env_.push_back(entry);
        }
        env_.insert(env_.end(), extra_env.begin(), extra_env.end());
        for (std::string &w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        for (std::string &e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        execve(argv_[0], argv_.data(), envp_.data());
        _exit(127);
    }

  private:
    std::vector<std::string> words_, env_;
    std::vector<char *> argv_, envp_;
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A pipe whose ends no other child inherits, so that runs started from
// several threads at once each end when their own child does.
void open_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// An unnamed regular file for standard error, removed when closed.
int open_error_file() {
    const char *base = getenv("TMPDIR");
    std::string path =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavelin-stderr-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("mkostemp failed");
    unlink(path.c_str());
    return fd;
}

// Both sides of a raw pseudo-terminal `columns` wide.
void open_terminal(int &master, int &slave, unsigned short columns) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, &raw, &size) != 0)
        throw std::runtime_error("openpty failed");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
}

std::string read_file_from_start(int fd) {
    std::string text;
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
            at += got;
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

// Forks; the child sets up its streams, directory and limits, then runs
// `in_child`. The parent feeds the input, collects the output until the
// child's ends close (a terminal reports its end as EIO once the child is
// gone) or the time limit passes, and waits for the child.
ChildRun run(const std::function<void()> &in_child, const ChildOptions &o) {
    int out[2];
    open_pipe(out);
    int err[2] = {-1, -1};  // what the parent reads, what the child writes
    int in[2] = {-1, -1};   // what the child reads, what the parent writes
    int err_file = -1;
    if (o.err == ErrorStream::Pipe) open_pipe(err);
    if (o.err == ErrorStream::File) err_file = open_error_file();
    if (o.err == ErrorStream::Terminal) open_terminal(err[0], err[1], o.columns);
    const bool terminal = o.err == ErrorStream::Terminal;
    if (o.input) {
        if (!terminal) open_pipe(in);
        signal(SIGPIPE, SIG_IGN);  // the child may end without reading its input
    }

    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Standard input, output and error on the terminal, then output on the pipe.
        if (terminal && login_tty(err[1]) != 0) _exit(126);
        dup2(out[1], STDOUT_FILENO);
        if (o.err == ErrorStream::Pipe) dup2(err[1], STDERR_FILENO);
        if (o.err == ErrorStream::Output) dup2(STDOUT_FILENO, STDERR_FILENO);
        if (err_file >= 0) dup2(err_file, STDERR_FILENO);
        if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
        if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
        if (o.address_space_limit != 0) {
            const struct rlimit limit { o.address_space_limit, o.address_space_limit };
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        in_child();
        fflush(stdout);
        _exit(0);
    }
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(in[0]);

    ChildRun result;
    int fds[3] = {out[0], err[0], in[1]};
    std::string *sinks[2] = {&result.out, &result.err};
    const std::string input = o.input.value_or("");
    size_t written = 0;
    if (fds[2] >= 0 && input.empty()) {
        close_fd(fds[2]);
    } else if (fds[2] >= 0) {
        fcntl(fds[2], F_SETFL, O_NONBLOCK);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = {fds[k], static_cast<short>(k < 2 ? POLLIN : POLLOUT), 0};
        int wait_ms = -1;
        if (result.timed_out) {
            wait_ms = 1000;
        } else if (o.timeout_seconds != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                wait_ms = 1000;
            } else {
                wait_ms = static_cast<int>(left);
            }
        }
        const int ready = poll(p, 3, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k] < 0 || (p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[65536];
            const ssize_t got = read(fds[k], chunk, sizeof chunk);
            if (got > 0) {
                sinks[k]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fds[k]);
            }
        }
        if (fds[2] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put = write(fds[2], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written == input.size()) close_fd(fds[2]);
        }
        if (result.timed_out && ready == 0) break;  // a grandchild holds the pipes
    }
    for (int &fd : fds) close_fd(fd);

    int wstatus = 0;
    struct rusage usage {};
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.peak_rss_kib = usage.ru_maxrss;
    if (err_file >= 0) {
        result.err = read_file_from_start(err_file);
        close_fd(err_file);
    }
    return result;
}

}  // namespace

ChildRun run_child(const std::string &program, const std::vector<std::string> &args,
                   const ChildOptions &options) {
    const Command command(program, args, options.env);
    return run([&] { command.exec(); }, options);
}

ChildRun run_child(const std::function<void()> &body, const ChildOptions &options) {
    return run(body, options);
}

ChildRun run_program(const std::string &program, const std::vector<std::string> &args,
                     const std::string &dir, unsigned timeout_seconds,
                     const std::vector<std::string> &env, const std::string &stdin_text) {
    return run_child(program, args,
                     {.dir = dir,
                      .env = env,
                      .input = stdin_text,
                      .err = ErrorStream::Pipe,
                      .timeout_seconds = timeout_seconds});
}

}  // namespace fixture
