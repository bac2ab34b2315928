// Test support: the one way the suite runs something in a child process.
//
// A child runs a program (or a function of this process) in a directory of
// its choosing, with variables added to its environment, under a time limit
// and an address-space limit; its standard output comes back through a pipe,
// its standard error through a pipe (its own or standard output's), a
// regular file or a pseudo-terminal, and its standard input is this
// process's or given bytes. What comes back is
// everything each stream received, how the child ended and its peak resident
// memory. A program can also be started and waited for later, while the
// caller watches what it writes and sends it signals; running one to its end
// is the same start followed by the same wait. Runs may be started from
// several threads at once: a program's command line and environment are made
// before the fork, and the pipes of one run are not inherited by the children
// of another. It depends on nothing but the C and C++ libraries, so the fuzz
// target can use it as it is.
#ifndef KAVELIN_TESTS_CHILD_RUN_H
#define KAVELIN_TESTS_CHILD_RUN_H

#include <sys/types.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

enum class ErrorStream {
    Inherit,   // this process's standard error
    Pipe,      // a pipe, collected
    Output,    // standard output's pipe: both streams in one, in the order written
    File,      // a regular file, collected
    Terminal,  // a pseudo-terminal (which is also standard input), collected
};

struct ChildOptions {
    std::string dir{};               // working directory; "" keeps this process's
    std::vector<std::string> env{};  // "NAME=value", added to a program's environment
    // Standard input: these bytes through a pipe, then its end; none keeps
    // this process's (a terminal is its own).
    std::optional<std::string> input{};
    ErrorStream err = ErrorStream::Inherit;
    unsigned short columns = 80;            // a terminal's width; it passes bytes unchanged
    unsigned timeout_seconds = 0;           // killed (SIGKILL) after it; 0 for no limit
    unsigned long address_space_limit = 0;  // bytes (RLIMIT_AS); 0 for no limit
};

struct ChildRun {
    std::string out;         // standard output
    std::string err;         // standard error, when collected
    int status = -1;         // exit status as the shell sees it (255 for exit(-1)); -1 if killed
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // killed after the time limit
    long peak_rss_kib = 0;   // the child's peak resident memory, in KiB
};

// A child started and not yet waited for. Its streams are served from the
// start by a thread of this process (its input fed, its output collected, so
// a child that writes a lot never blocks on a full pipe), and its time limit
// counts from the start. It stays this process's unwaited child until wait(),
// so its pid names it and may be sent signals meanwhile. One dropped without
// a wait is killed (SIGKILL) and waited for.
class StartedChild {
  public:
    struct State;  // the child and the thread that serves its streams
    explicit StartedChild(std::unique_ptr<State> state);
    StartedChild(StartedChild &&) noexcept;
    StartedChild &operator=(StartedChild &&) noexcept;
    ~StartedChild();

    pid_t pid() const;
    // Whether the child has ended (exited or killed); it is not waited for.
    bool ended() const;
    // What its standard error's pipe or terminal has received so far.
    std::string err_so_far() const;
    // Waits for the end of the child and of its streams (the children it
    // left may hold them open) and gives what run_child would have. Once.
    ChildRun wait();

  private:
    std::unique_ptr<State> state_;
};

// Starts `program` with `args` (the words after the program's name).
StartedChild start_child(const std::string &program, const std::vector<std::string> &args,
                         const ChildOptions &options);

// Runs `program` with `args` to its end: start_child, then wait.
ChildRun run_child(const std::string &program, const std::vector<std::string> &args,
                   const ChildOptions &options);

// Runs `body` in the child; a body that returns ends it with status 0.
ChildRun run_child(const std::function<void()> &body, const ChildOptions &options = {});

// Runs `program` with `args` in `dir`, its standard error collected on a
// pipe, its standard input reading `stdin_text`, with the variables of `env`
// added to its environment; killed after `timeout_seconds`.
ChildRun run_program(const std::string &program, const std::vector<std::string> &args,
                     const std::string &dir, unsigned timeout_seconds,
                     const std::vector<std::string> &env = {}, const std::string &stdin_text = "");

// The child processes of this one (of all its threads), as the system lists
// them: those the runner started and any others.
std::vector<pid_t> child_processes();

}  // namespace fixture

#endif
