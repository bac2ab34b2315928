// Test support: run the built Kavelin or kavelin-dist, or a function that may
// end the process, in a child process (child_run.h) and collect its exact
// stdout, its exit status and, where asked, its standard error.
#ifndef KAVELIN_TESTS_KAVELIN_RUN_H
#define KAVELIN_TESTS_KAVELIN_RUN_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "las_fixture.h"

namespace fixture {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const {
        return path_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

// A variable of this process's environment set to `value` (unset when it is
// null) while the object lives, and as it was before afterwards; the programs
// started meanwhile inherit it.
class ScopedVariable {
  public:
    ScopedVariable(const std::string &name, const char *value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

  private:
    std::string name_;
    std::optional<std::string> before_;
};

// A run and the regular files in its directory after it.
struct RunResult : ChildRun {
    std::map<std::string, Bytes> files;
};

// Runs the built Kavelin with `args` in directory `dir`; with an address
// space limit (bytes), the program runs under it (RLIMIT_AS). It inherits
// this process's environment, KAVELIN_THREADS among it.
RunResult run_kavelin(const std::vector<std::string> &args, const std::string &dir,
                      unsigned long address_space_limit = 0);

// Runs the built kavelin-dist with `args` in directory `dir`, with the
// variables of `env` ("NAME=value") added to its environment.
//
// Its test hooks are variables of that environment (kavelin-dist's
// tasks/test_hooks.h and driver/test_order.h; no user needs them, and its
// manual page leaves them out):
//   KAVELIN_DIST_TEST_KILL=part:N|merge:N   the task ends itself with SIGKILL
//       once it has written its first files, saying so on its standard error;
//   KAVELIN_DIST_TEST_HOLD=part:N|merge:N   at that point it writes `held` in
//       its folder (its Slurm job as ARRAY_INDEX, or empty; then its process
//       id) and waits until a signal ends it;
//   KAVELIN_DIST_TEST_PAUSE=part:N|merge:N  once it has written its record,
//       before its clean-up, it writes `paused` there (the same two lines)
//       and waits until the file is removed;
//   KAVELIN_DIST_TEST_REVERSE=1             the local engine runs a stage's
//       tasks one at a time from the last.
RunResult run_kavelin_dist(const std::vector<std::string> &args, const std::string &dir,
                           const std::vector<std::string> &env = {});

// Runs `body` in a child process; its stdout and exit status come back. A
// body that returns ends the child with status 0.
RunResult run_in_child(const std::function<void()> &body);

// Runs the built Kavelin with `args` in directory `dir`, its standard error
// on `err` (a file or a terminal), with the variables of `env` added to its
// environment; what each stream received comes back. A terminal is `columns`
// wide and passes bytes through unchanged (raw mode).
ChildRun run_kavelin_streams(const std::vector<std::string> &args, const std::string &dir,
                             ErrorStream err, const std::map<std::string, std::string> &env = {},
                             unsigned short columns = 80);

// The same for the built kavelin-dist.
ChildRun run_kavelin_dist_streams(const std::vector<std::string> &args, const std::string &dir,
                                  ErrorStream err,
                                  const std::map<std::string, std::string> &env = {});
// The built kavelin-dist started so, to be waited for later.
StartedChild start_kavelin_dist(const std::vector<std::string> &args, const std::string &dir,
                                ErrorStream err,
                                const std::map<std::string, std::string> &env = {});

// Runs `program` with `args` to its end in a fresh folder that holds an empty
// folder out/ (where the cases put their tiles), its standard error on a
// pipe; killed after `timeout_seconds`. The files are the regular files it
// leaves in out/.
RunResult run_in_clean_folder(const std::string &program, const std::vector<std::string> &args,
                              unsigned timeout_seconds);

// The regular files of a directory, by name, with their bytes.
std::map<std::string, Bytes> list_files(const std::string &dir);

// The suite banner, as the build configured it.
std::string banner_text();
// The usage text.
std::string usage_text();
// Replaces the figure of the elapsed-time line with <T>.
std::string mask_elapsed(const std::string &out);
// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);
// Whether `text` ends with `tail`.
bool ends_with(const std::string &text, const std::string &tail);

// What a shell command prints on its standard output.
std::string command_output(const std::string &command);

// Slurm cases run against a cluster that SLURM_CONF names and that answers
// (tools/slurm-cluster.sh starts one). Why they cannot run here, or "".
std::string slurm_missing();
// Whether KAVELIN_REQUIRE_SLURM=1 (tools/run-tests.sh sets it) makes a
// missing cluster a failure of those cases rather than a reason to skip them.
bool slurm_required();

// Path of the built program and the folder of shared example runs.
std::string kavelin_path();
std::string kavelin_dist_path();

// The two programs, for the cases that run either on the same survey.
enum class Program { kavelin, dist };
// The built program's path.
std::string program_path(Program p);
// Its name as its lock file gives it: "Kavelin" or "kavelin-dist".
const char *program_name(Program p);
// The words of a run of `p` on the tiler's arguments `tiler`; kavelin-dist's
// own options `dist_options` and "--" come before them.
std::vector<std::string> program_args(Program p, const std::vector<std::string> &dist_options,
                                      const std::vector<std::string> &tiler);

}  // namespace fixture

#endif
