// One run of the Slurm engine as it goes: its stages, where their files go, the jobs
// submitted and what is known of each task (slurm_run.cpp submits the stages and follows
// the run; slurm_follow.cpp follows its tasks).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"
#include "engine/slurm_commands.h"

namespace kavelin_dist::detail {

struct SlurmRun {
    SlurmRun(const std::vector<Stage> &given, const SlurmOptions &opts, std::string cwd_,
             std::string work_);

    const std::vector<Stage> &stages;
    const SlurmOptions &options;
    std::string cwd;   // the driver's working directory
    std::string work;  // the work folder, absolute
    RunResult result;
    std::vector<Job> jobs;                          // every job submitted, in order
    std::vector<std::string> stage_dirs;            // WORK/STAGE of each submitted stage
    std::vector<std::vector<std::string>> element;  // "JOB_TASK" of each task once submitted
    std::vector<std::vector<int>> misses;           // looks in a row that did not find each task
    std::size_t next_stage = 0;                     // the first stage not submitted yet
    bool ending = false;  // a failure or a stop: cancel everything, wait for the end
    RunStatus cancelled;  // how the cancel went
};

// After the first failure or a stop request, every job of the run is cancelled (once); the
// run then waits for them to end.
void begin_ending(SlurmRun &run);

// Looks at every task of the submitted stages that has not ended yet and records the
// outcome of those that have, submitting again those lost with their node. True when none
// is left running; the tasks that failed in this look are added to `failures`.
bool follow_tasks(SlurmRun &run, const std::map<std::string, QueueEntry> &entries,
                  std::vector<std::pair<int, int>> &failures);

// Records the failures of one look, the first of them the run's, and begins the run's end.
void note_failures(SlurmRun &run, std::vector<std::pair<int, int>> failures);

}  // namespace kavelin_dist::detail
