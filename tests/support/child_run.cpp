#include "child_run.h"

#include <dirent.h>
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
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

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

// The ends the parent keeps of a started child's streams, handed to the
// thread that serves them, with the input to feed and the time limit.
struct Streams {
    int out = -1;   // standard output (and error, when they share it)
    int err = -1;   // standard error's pipe or terminal
    int in = -1;    // standard input's pipe
    int stop = -1;  // readable once the streams are to be dropped
    std::string input;
    unsigned timeout_seconds = 0;
    std::chrono::steady_clock::time_point deadline;
};

// Feeds the input and collects the output until the child's ends close (a
// terminal reports its end as EIO once the child is gone), the time limit
// passes or `stop` is written to. Kills `pid` at the time limit: it is not
// waited for before this returns, so the pid still names the child. What
// comes in is added to `result` under `guard`.
void serve(Streams s, pid_t pid, ChildRun &result, std::mutex &guard) {
    int fds[4] = {s.out, s.err, s.in, s.stop};
    std::string *sinks[2] = {&result.out, &result.err};
    size_t written = 0;
    if (fds[2] >= 0 && s.input.empty()) {
        close_fd(fds[2]);
    } else if (fds[2] >= 0) {
        fcntl(fds[2], F_SETFL, O_NONBLOCK);
    }
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = {fds[k], static_cast<short>(k == 2 ? POLLOUT : POLLIN), 0};
        int wait_ms = -1;
        if (result.timed_out) {
            wait_ms = 1000;
        } else if (s.timeout_seconds != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  s.deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                wait_ms = 1000;
            } else {
                wait_ms = static_cast<int>(left);
            }
        }
        const int ready = poll(p, 4, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && p[3].revents != 0) break;  // dropped: the child was killed
        for (int k = 0; k < 2; ++k) {
            if (fds[k] < 0 || (p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[65536];
            const ssize_t got = read(fds[k], chunk, sizeof chunk);
            if (got > 0) {
                const std::lock_guard<std::mutex> lock(guard);
                sinks[k]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fds[k]);
            }
        }
        if (fds[2] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put = write(fds[2], s.input.data() + written, s.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) written = s.input.size();
            if (written == s.input.size()) close_fd(fds[2]);
        }
        if (result.timed_out && ready == 0) break;  // a grandchild holds the pipes
    }
    for (int &fd : fds) close_fd(fd);
}

}  // namespace

struct StartedChild::State {
    pid_t pid = -1;
    int err_file = -1;  // standard error's file, read once the child is waited for
    int stop = -1;      // written to when the child is dropped; the thread reads the other end
    ChildRun result;    // the thread's until it is joined, its streams' texts under `guard`
    std::mutex guard;
    std::thread streams;
    bool waited = false;
};

namespace {

// Forks; the child sets up its streams, directory and limits, then runs
// `in_child`. The parent hands its ends of the streams to a thread that
// serves them until the child's ends close.
StartedChild start(const std::function<void()> &in_child, const ChildOptions &o) {
    int out[2];
    open_pipe(out);
    int err[2] = {-1, -1};  // what the parent reads, what the child writes
    int in[2] = {-1, -1};   // what the child reads, what the parent writes
    int stop[2];            // what the thread reads, what the handle writes
    open_pipe(stop);
    auto state = std::make_unique<StartedChild::State>();
    if (o.err == ErrorStream::Pipe) open_pipe(err);
    if (o.err == ErrorStream::File) state->err_file = open_error_file();
    if (o.err == ErrorStream::Terminal) open_terminal(err[0], err[1], o.columns);
    const bool terminal = o.err == ErrorStream::Terminal;
    if (o.input) {
        if (!terminal) open_pipe(in);
        signal(SIGPIPE, SIG_IGN);  // the child may end without reading its input
    }
    const int err_file = state->err_file;

    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        for (int *fd : {&out[0], &out[1], &err[0], &err[1], &in[0], &in[1], &stop[0], &stop[1],
                        &state->err_file})
            close_fd(*fd);
        throw std::runtime_error("fork failed");
    }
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

    state->pid = pid;
    state->stop = stop[1];
    Streams streams;
    streams.out = out[0];
    streams.err = err[0];
    streams.in = in[1];
    streams.stop = stop[0];
    streams.input = o.input.value_or("");
    streams.timeout_seconds = o.timeout_seconds;
    streams.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
    StartedChild::State &started = *state;
    StartedChild child(std::move(state));  // from here on, the child is killed if dropped
    try {
        started.streams =
            std::thread(serve, streams, pid, std::ref(started.result), std::ref(started.guard));
    } catch (...) {
        for (int *fd : {&streams.out, &streams.err, &streams.in, &streams.stop}) close_fd(*fd);
        throw;
    }
    return child;
}

}  // namespace

StartedChild::StartedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
StartedChild::StartedChild(StartedChild &&) noexcept = default;

StartedChild &StartedChild::operator=(StartedChild &&other) noexcept {
    if (this != &other) {
        StartedChild dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

StartedChild::~StartedChild() {
    if (!state_ || state_->waited) return;
    kill(state_->pid, SIGKILL);
    // The children it left may hold its streams: they are dropped unread.
    const char stop = 1;
    while (write(state_->stop, &stop, 1) < 0 && errno == EINTR) {
    }
    wait();
}

pid_t StartedChild::pid() const {
    return state_->pid;
}

std::string StartedChild::err_so_far() const {
    const std::lock_guard<std::mutex> lock(state_->guard);
    return state_->result.err;
}

bool StartedChild::ended() const {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;  // ECHILD: waited for by someone else
    return info.si_pid == state_->pid;
}

ChildRun StartedChild::wait() {
    State &s = *state_;
    if (s.waited) throw std::logic_error("a started child is waited for once");
    s.waited = true;
    if (s.streams.joinable()) s.streams.join();
    close_fd(s.stop);
    ChildRun result = std::move(s.result);
    int wstatus = 0;
    struct rusage usage {};
    while (wait4(s.pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.peak_rss_kib = usage.ru_maxrss;
    if (s.err_file >= 0) {
        result.err = read_file_from_start(s.err_file);
        close_fd(s.err_file);
    }
    return result;
}

StartedChild start_child(const std::string &program, const std::vector<std::string> &args,
                         const ChildOptions &options) {
    const Command command(program, args, options.env);
    return start([&] { command.exec(); }, options);
}

ChildRun run_child(const std::string &program, const std::vector<std::string> &args,
                   const ChildOptions &options) {
    return start_child(program, args, options).wait();
}

ChildRun run_child(const std::function<void()> &body, const ChildOptions &options) {
    return start(body, options).wait();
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

std::vector<pid_t> child_processes() {
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return pids;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
        for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return pids;
}

}  // namespace fixture
