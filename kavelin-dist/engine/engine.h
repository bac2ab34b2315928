// The engine library of kavelin-dist (namespace kavelin_dist): runs stages of tasks, on this
// machine or on a Slurm cluster. Its entry points are run_local and run_slurm, each called
// with the stages of a run and its options, returning the run's result; the engines as the
// driver uses them, behind one interface, are in engine/engines.h.
//
// A stage is a list of tasks that may run in parallel; a run is a list of stages, each
// started only when every task of the stage before it succeeded. A task is one command
// line (no shell involved) run in a working directory with its standard output written to
// a file. The first task that fails ends the run: the tasks still running are stopped,
// none is started after it, and the result names the failure.
//
// Both engines run the tasks with the driver's environment and standard input from
// /dev/null; the local engine sets KAVELIN_THREADS in it to each task's share of the
// processors the driver may use (a user's own value being the most). Relative paths (working
// directory, output files, the work folder) are taken from the driver's working directory at the
// time of the call.
//
// What can fail comes back as a RunStatus (base/run_status.h) whose failure carries the
// reason in one line, without line breaks: a run's result holds one, and so do the checks
// of the words of --sbatch-args.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/base.h"

namespace kavelin_dist {

struct Task {
    std::vector<std::string> argv;  // argv[0]: the program, looked up in PATH when it has no '/'
    std::string workdir;            // working directory; empty: the driver's
    std::string stdout_path;        // receives the task's standard output (created, truncated)
    std::string stderr_path;        // receives its standard error; empty: the engine's log
                                    // (local: the driver's standard error; Slurm: the task's
                                    // job log in the work folder)
};

struct Stage {
    std::string name;  // letters, digits, '-' and '_'; names the stage's folder and jobs
    std::vector<Task> tasks;
};

enum class TaskOutcome {
    not_run,        // never started: an earlier failure or a stop request came first
    succeeded,      // ended with exit status 0
    failed,         // ended with a non-zero exit status (exit_status)
    signalled,      // ended by a signal that the engine did not send (signal)
    stopped,        // ended or withdrawn by the engine, after another failure or a stop request
    cancelled,      // cancelled from outside the run (scancel by a user or an administrator)
    timed_out,      // reached its time limit (Slurm TIMEOUT, DEADLINE)
    node_failed,    // its node failed or did not boot (Slurm NODE_FAIL, BOOT_FAIL)
    out_of_memory,  // exceeded its memory limit (Slurm OUT_OF_MEMORY)
    never_runs,     // waits for a dependency that can never be satisfied
    not_started,    // could not be started: no such program or working directory, an
                    // output file that cannot be created, a refused submission
    lost,           // the scheduler forgot the task before its end could be read
};

struct TaskResult {
    TaskOutcome outcome = TaskOutcome::not_run;
    int exit_status = -1;  // for succeeded and failed
    int signal = 0;        // for signalled
    std::string detail;    // why, in words: "exit status 3", "Slurm job 17_2 TIMEOUT", ...
    std::string node;      // Slurm: the node its last attempt ran on, when known
    unsigned retries = 0;  // Slurm: how many times it was submitted again (SlurmOptions::retries)
};

struct StageResult {
    std::string name;
    std::string job_id;  // Slurm: the job array's id; local: empty
    std::vector<TaskResult> tasks;
};

struct RunResult {
    // Carried on after a success. Else failed with what went wrong, in one line: the first
    // failure ("stage parts, task 1: failed (exit status 3)"), a run refused as a whole, or
    // trouble besides the tasks; a run stopped without a failure of a task is signalled
    // ("stopped by signal 15 (Terminated)").
    RunStatus status;
    std::vector<StageResult> stages;  // one per stage given, in order
    int failed_stage = -1;            // the first failure: stage and task index, -1 when none
    int failed_task = -1;             // (a run refused as a whole has failed_task -1)
    int stop_signal = 0;              // the signal that stopped the run, when one did
};

// Called as each task that was started ends, with its stage and index and its result, on
// the thread that runs the engine.
using TaskEnded = std::function<void(std::size_t stage, std::size_t task, const TaskResult &)>;

// Asked at every look of an engine at its tasks: the number of the signal that asks the run
// to stop, or 0. Once it names one, the engine stops its tasks or cancels its jobs, starts
// nothing more, and returns with stop_signal set. The driver hands over the stop signal
// that kavelin-dist caught (base/stop_signals.h); empty: no stop is ever asked.
using StopRequested = std::function<int()>;

struct LocalOptions {
    unsigned max_parallel = 0;      // tasks running at once; 0: usable_processors()
    unsigned kill_grace_ms = 5000;  // between SIGTERM and SIGKILL when stopping tasks
    TaskEnded task_ended;           // empty: nobody is told
    StopRequested stop_requested;   // empty: never
};

struct SlurmOptions {
    std::string work_dir;                      // shared folder for the stage files and job logs;
                                               // must exist, each stage's subfolder must not
    std::vector<std::string> sbatch_args;      // passed to every sbatch (partition, account,
                                               // time limit, ...); they may replace the
                                               // engine's --export=ALL and --job-name
    unsigned poll_ms = 250;                    // between two looks at the queue
    unsigned cancel_wait_s = 120;              // after scancel, how long to wait for jobs to end
    std::string job_name_prefix = "kavelin-";  // jobs are named prefix + stage name
    // A task whose job ends because its node failed or did not boot (NODE_FAIL, BOOT_FAIL)
    // or because it was preempted (PREEMPTED) is submitted again, alone and to any node, up
    // to `retries` times; past them it fails the run as node_failed (or cancelled). With
    // retries > 0 the jobs are submitted with --no-requeue (the engine counts the attempts,
    // not Slurm; --sbatch-args may say otherwise, and a job that Slurm requeues itself is
    // simply waited for), and a stage is submitted only once every task of the one before
    // it has succeeded, since a dependency on a job array cannot follow a resubmitted
    // element. Every job id submitted for a stage is appended to STAGE/jobs.
    unsigned retries = 0;
    // Asked before a task is submitted again: true when the task (stage, index) is known to
    // have finished all the same (its node was lost after the task's end, before Slurm heard
    // of it); the task is then taken as succeeded. Empty: never.
    std::function<bool(std::size_t stage, std::size_t task)> finished;
    // Told of each task whose end the engine has seen (the queue shows it ended, or its
    // status file does); empty: nobody.
    TaskEnded task_ended;
    StopRequested stop_requested;  // empty: never
};

// Runs the stages one after another as child processes of this one, up to max_parallel
// tasks at once, each in a process group of its own (stopping a task stops what it started).
RunResult run_local(const std::vector<Stage> &stages, const LocalOptions &options);

// The processors this process may run on, as its affinity mask gives them
// (as taskset(1) or a cpuset narrows them; what nproc(1) counts), at least 1.
unsigned usable_processors();

// Submits every stage at once, each as one job array whose element k runs task k; a stage
// after the first depends on the one before it (afterok), so it starts only when all of
// that stage's tasks succeeded. Each task's argv is written to a file in the stage's
// folder, NUL-separated, and a wrapper script reads it into an array, so no word of it is
// ever parsed by a shell; the wrapper also records the task's exit status beside it (a task
// ended by signal N shows there as 128 + N, as a shell reports it, and is taken as signalled:
// the tasks this engine runs do not exit with such statuses of their own). The engine
// then polls squeue until every task has ended, and on the first failure (or a stop request)
// cancels every job of the run and waits until they have left the node.
RunResult run_slurm(const std::vector<Stage> &stages, const SlurmOptions &options);

// The ids of the jobs that run_slurm submitted for the stage named `stage` with the work
// folder `work_dir` (its STAGE/jobs), in the order of their submission; none when there are
// none.
std::vector<std::string> submitted_jobs(const std::string &work_dir, const std::string &stage);

// The stages for which run_slurm submitted jobs with the work folder `work_dir` (those whose
// folder there has a jobs file), in no particular order.
std::vector<std::string> submitted_stages(const std::string &work_dir);

// Splits the text of --sbatch-args into words at spaces, tabs and newlines. The words are
// taken as they stand: no quoting, no expansion. Text with a quote or a backslash is refused
// (words left empty), since it would not mean what it does in a shell.
RunStatus split_sbatch_args(const std::string &text, std::vector<std::string> &words);

// Refused when the words cannot be passed to sbatch: an option that the engine sets itself
// (--array, --output, --error, --dependency, --chdir, --parsable, --wait, --wrap, their
// short forms and abbreviations) would break how it follows the jobs. run_slurm applies it.
RunStatus check_sbatch_args(const std::vector<std::string> &words);

// "succeeded", "failed", "timed out", ...
const char *outcome_name(TaskOutcome outcome);

// "signal 9 (Killed)": a signal's number and its name, as the results tell of it.
std::string signal_words(int signal_number);

}  // namespace kavelin_dist
