// The narrow interface between the kavelin-dist driver and the engines that
// run its tasks: processes on this machine, or jobs of a Slurm cluster. Both
// are the engine library's (engine.h); task_runner.cpp adapts it.
#ifndef KAVELIN_DIST_TASK_RUNNER_H
#define KAVELIN_DIST_TASK_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "engine.h"

// A task, a stage and how a task ended are the engine library's own (engine.h):
// a task is a command (argv[0] is the program's path, the same on every node), the folder
// it runs in, and the files its standard output and standard error go to, with standard
// input empty; the stages here are "parts" and "merge". A task that fails stops every
// other task of the run, those before it in the stage too.
using kavelin_dist::Stage;
using kavelin_dist::Task;
using kavelin_dist::TaskOutcome;
using kavelin_dist::TaskResult;

// Whether a task ended in a way the driver reports as its failure: it failed, was ended by
// a signal or a cancellation not the engine's, reached a limit, was lost, or could not start.
// Not run, succeeded and stopped (by the engine, when another task failed) are not.
bool ended_badly(const TaskResult &r);

// How a task ended that did not succeed and did not fail with an exit status, in words
// after the task's name: "ended by signal 9 (Killed)", "was lost with its node (Slurm job
// 12_0 NODE_FAIL, node n2, after 2 retries)", "did not finish".
std::string end_words(const TaskResult &r);

// Whether a task that ended badly did so because its node failed or its job was preempted
// (past the retries), not because of the task itself.
bool lost_with_node(const TaskResult &r);

struct RunnerOptions {
    std::string engine;                    // an engine's name (engine_known)
    unsigned max_parallel = 1;             // tasks running at once (local)
    std::vector<std::string> sbatch_args;  // added to every submission (slurm)
    std::string work;                      // the work folder, for the engine's own files
    unsigned retries = 0;                  // for a task whose node is lost (slurm)
    // Whether a task whose node was lost had finished all the same (slurm, with retries);
    // such a task is not run again. Empty: never.
    std::function<bool(const Task &)> finished;
};

// Runs the stages in order; a stage starts only once every task of the one
// before has succeeded. `stage_done` is called with a stage's index when all
// its tasks have succeeded (the Slurm engine calls it only at the end of the
// run). Fills one outcome per task of every stage and returns true when
// every task succeeded. Sets `interrupted` to the signal when the driver was
// asked to stop (SIGINT, SIGTERM, SIGHUP); the running tasks are then
// stopped. Sets `engine_error` to the engine's account of a failure, which
// names what no task's outcome shows (a refused submission, a scheduler that
// no longer answers).
bool run_stages(const RunnerOptions &options, const std::vector<Stage> &stages,
                std::vector<std::vector<TaskResult>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted,
                std::string *engine_error);

// Cancels the Slurm jobs that an earlier driver of the work folder submitted
// (the engine lists them in its folders there) and waits until none of them
// runs any more, so that none writes while this driver runs the tasks again.
// Nothing to do without Slurm's commands.
void end_earlier_jobs(const std::string &work);

// The engine of a run that names none: "local".
std::string default_engine();

// The engines' names as a refusal lists them: "local or slurm".
std::string engine_names();

// Whether there is an engine of that name.
bool engine_known(const std::string &engine);

// Whether the engine submits to Slurm, so that --sbatch-args means something to it.
bool engine_takes_sbatch_args(const std::string &engine);

// Whether the engine's tasks are child processes of the driver, which end
// with it (the local engine's).
bool engine_runs_children(const std::string &engine);

// Whether an engine can be used here; when not, `why` says why.
bool engine_available(const std::string &engine, std::string &why);

// The words of --sbatch-args, split at white space; false, with the reason
// in `why`, for text that would not mean there what it means in a shell, or
// options that the Slurm engine sets itself.
bool sbatch_words(const std::string &text, std::vector<std::string> &words, std::string &why);

#endif  // KAVELIN_DIST_TASK_RUNNER_H
