// What Slurm's view of a job array's element, and the status its wrapper recorded, say of
// how the element's task ended.
#pragma once

#include <string>

#include "engine/engine.h"
#include "engine/slurm_commands.h"

namespace kavelin_dist::detail {

// What a queue entry says about a task: its outcome when it has ended, else not_run.
TaskOutcome outcome_of(const QueueEntry &entry);

// Whether a job ended because of its node or a preemption, not because of its task.
bool retryable_state(const std::string &state);

// A task's exit status: the one its wrapper recorded, else (-1) the batch script's from
// Slurm's wait status `code`; -1 when that shows none.
int exit_status_of(int recorded, int code);

// A task's end from its recorded status (-1: none recorded) or else from Slurm's wait status
// of the batch script (`code`), for an element that Slurm says has ended with a non-zero
// status: failed with its exit status, or signalled. `how` tells Slurm's view, if known.
void set_failed_end(TaskResult &t, int recorded, int code, const std::string &how);

}  // namespace kavelin_dist::detail
