// What the engines share of a run's result: the check of the stages before anything runs,
// a result's first failure and its end, the words of how a task or a run ended, and the
// failures the engines meet on their own way (a file they cannot make, a program they
// cannot start).
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"

namespace kavelin_dist::detail {

// Refused when the stages cannot be run: a bad or repeated stage name, a task without a
// command or an output file, a NUL in a word.
RunStatus check_stages(const std::vector<Stage> &stages);

// A result for the given stages with every task not_run, stage names filled in.
RunResult empty_result(const std::vector<Stage> &stages);

// The signal asked for by `stop`, or 0 when none is (or nobody can ask).
int stop_asked(const StopRequested &stop);

// Marks stage s, task k as the run's failure when it is the first one (by stage, then task)
// and makes the result's status of it.
void note_failure(RunResult &result, int stage, int task);

// "exit status 3", "signal 9 (Killed)" for a status from waitpid.
std::string describe_wait_status(int status);

// Ends a run's result: a stop without a failure of a task is signalled ("stopped by signal
// 15 (Terminated)"), and `trouble` (what went wrong besides the tasks) fails a run that
// nothing else failed.
void settle_result(RunResult &result, const RunStatus &trouble = {});

// `status`, still failed or signalled, with "; " and `more` after its message.
RunStatus with_more(const RunStatus &status, const std::string &more);

// "cannot create PATH: REASON", for the errno `error`.
RunStatus cannot_create(const std::string &path, int error);
// "cannot run PROGRAM: REASON", for the errno `error`.
RunStatus cannot_run(const std::string &program, int error);

}  // namespace kavelin_dist::detail
