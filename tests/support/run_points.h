// Test support: points of a running program found by what it has written,
// not by time. A test starts the program (child_run.h), watches its output
// folder and acts (sends a signal, starts another run) once the run has
// written a share of what a run in a clean folder writes.
#ifndef KAVELIN_TESTS_RUN_POINTS_H
#define KAVELIN_TESTS_RUN_POINTS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "child_run.h"

namespace fixture {

// The bytes of the regular files under `dir` (its folders' files too) whose
// names `counted` accepts; every file when it is empty.
uint64_t bytes_under(const std::string &dir,
                     const std::function<bool(const std::string &name)> &counted = {});

// Whether a file beside the tiles is one of kavelin-dist's temporary tiles
// (a tile's name, ".kavelin-dist-" and the run's id, and an attempt's).
bool is_dist_temporary(const std::string &name);
// Whether a file beside the tiles of prefix `base` (the prefix's last part)
// is one of its tile index: `base` + "_" and more, but the overview (which
// the distribution writes with the tiles) and kavelin-dist's temporaries.
bool is_index_file(const std::string &name, const std::string &base);

// The text of a file once it has some, looked at every 20 ms; "" after
// `seconds`, or as soon as `ended` (when given) says the run that would write
// it has ended.
std::string wait_for_text(const std::string &path, double seconds,
                          const std::function<bool()> &ended = {});

// Whether process `pid` has ended: it is gone, or a zombie not yet waited for.
bool process_ended(pid_t pid);

// Looks at `reached` every 200 µs until it holds or the child ends (or
// `seconds` pass); true when it held while the child still ran.
bool watch_until(const StartedChild &child, const std::function<bool()> &reached,
                 unsigned seconds = 120);

// The lock file of a tile prefix in a run's folder (`dir`, the prefix as
// typed there): the prefix's folder, then "." + the prefix's last part +
// ".kavelin-lock".
std::string lock_file(const std::string &dir, const std::string &prefix);

// Whether the lock file names process `pid` whole (it ends with "end").
bool lock_names(const std::string &path, pid_t pid);

// Waits for every child of this process to end, reaping them (the tasks of a
// killed kavelin-dist driver, when this process is their subreaper). Only
// once no StartedChild is left to wait for.
void reap_all_children();

}  // namespace fixture

#endif
