// The Slurm engine's calls of Slurm's commands: sbatch submits a stage's job array (or one
// element of it again), squeue shows the queue, scancel cancels the run's jobs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"

namespace kavelin_dist::detail {

// A job submitted for a stage: the job array, or one element submitted again.
struct Job {
    int stage;
    std::string id;
};

// What a submission is of: a stage, with its folder, from the driver's folder `cwd`.
struct Submission {
    const Stage &stage;
    const std::string &stage_dir;
    const std::string &cwd;
    const SlurmOptions &options;
};

// Submits the stage as a job array (element -1), or its element `element` alone again,
// after the job `after` when there is one; the job's id in `job_id`, appended to the
// stage's jobs file. Refused with sbatch's complaint.
RunStatus submit_jobs(const Submission &what, const std::string &after, int element,
                      std::string &job_id);

// One line of the queue: an element of a job array.
struct QueueEntry {
    std::string state;
    std::string reason;
    int exit_code = 0;  // as waitpid reports it
    std::string nodes;  // where it runs or ran
};

// Looks at the queue: every element of the given jobs that Slurm still knows, keyed by
// "JOB_TASK". Fails when squeue could not answer.
RunStatus read_queue(const std::vector<Job> &jobs, std::map<std::string, QueueEntry> &entries);

// Cancels the jobs (none: nothing to do). Fails with scancel's complaint.
RunStatus cancel_jobs(const std::vector<Job> &jobs);

}  // namespace kavelin_dist::detail
