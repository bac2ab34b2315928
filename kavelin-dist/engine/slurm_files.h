// The Slurm engine's files in the work folder, per stage (WORK/STAGE/):
//   run-task.sh     the batch script of every array element: reads its task's words, runs it
//   task-K.argv     task K's words, each ended by a NUL: working directory, standard output
//                   file, standard error file (empty: the job log), then argv
//   task-K.log      the job log of element K (what the wrapper and Slurm print, and the
//                   task's standard error unless it has a file of its own)
//   task-K.status   task K's exit status as decimal text, written by the wrapper at its end
//   jobs            the ids of the stage's jobs, one a line, as they are submitted: the job
//                   array, then each resubmitted element's job
#pragma once

#include <cstddef>
#include <string>

#include "base/base.h"
#include "engine/engine.h"

namespace kavelin_dist::detail {

// Makes the stage's folder `stage_dir` with its wrapper script and one argv file per task,
// the tasks' paths taken from `cwd`. Refused when the folder exists already or a file
// cannot be written.
RunStatus write_stage(const Stage &stage, const std::string &stage_dir, const std::string &cwd);

// The stage's batch script, which every element of its job array runs with `stage_dir`.
std::string wrapper_path(const std::string &stage_dir);

// The job logs of the stage's elements, as sbatch's --output names them (%a: the element).
std::string job_log_pattern(const std::string &stage_dir);

// The exit status that task k's wrapper recorded, or -1 when it recorded none.
int recorded_status(const std::string &stage_dir, std::size_t k);

// Forgets task k's recorded status, before the task is submitted again.
void forget_status(const std::string &stage_dir, std::size_t k);

// Appends a job submitted for the stage to its jobs file.
void note_job(const std::string &stage_dir, const std::string &job_id);

}  // namespace kavelin_dist::detail
