// The narrow interface between the kavelin-dist driver and the engines that
// run its tasks: processes on this machine, or jobs of a cluster scheduler.
#ifndef KAVELIN_DIST_TASK_RUNNER_H
#define KAVELIN_DIST_TASK_RUNNER_H

#include <functional>
#include <string>
#include <vector>

// One task: a command (argv[0] is the program's path, the same on every
// node), the folder it runs in, and the file its standard output goes to.
// Standard input is empty; standard error is the engine's choice (the local
// engine leaves it on the driver's).
struct Task {
    std::vector<std::string> argv;
    std::string workdir;
    std::string stdout_path;
};

// A stage: tasks that may run at the same time. With `ordered`, a task that
// fails stops only the tasks after it, and those before it run on to their
// end, so that the first failure in task order is the one reported.
// Without it, a failure stops every other task of the stage.
struct Stage {
    std::string name;  // "parts", "merge"
    std::vector<Task> tasks;
    bool ordered = false;
};

enum class TaskEnd {
    not_run,     // never started: an earlier stage or task failed
    succeeded,   // exit status 0
    failed,      // another exit status
    signalled,   // ended by a signal, a time limit or a cancellation not ours
    stopped,     // stopped by the engine because another task failed
};

struct TaskOutcome {
    TaskEnd end = TaskEnd::not_run;
    int status = 0;      // the exit status when failed
    int signal = 0;      // the signal when signalled, if one is known
    std::string reason;  // how a signalled task ended, in words
};

struct RunnerOptions {
    std::string engine;       // "local" or "slurm"
    unsigned max_parallel;    // tasks of one stage running at once (local)
    std::string sbatch_args;  // passed to every submission (slurm)
    std::string work;         // the work folder, for the engine's own files
};

// Runs the stages in order; a stage starts only once every task of the one
// before has succeeded. `stage_done` is called with a stage's index when all
// its tasks have succeeded. Fills one outcome per task of every stage and
// returns true when every task succeeded. Sets `interrupted` to the signal
// when the driver was asked to stop (SIGINT, SIGTERM, SIGHUP); the running
// tasks are then stopped.
bool run_stages(const RunnerOptions &options, const std::vector<Stage> &stages,
                std::vector<std::vector<TaskOutcome>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted);

// Whether an engine can be used here; when not, `why` says why.
bool engine_available(const std::string &engine, std::string &why);

// ---- The engines behind run_stages ------------------------------------------------
bool run_stages_local(const RunnerOptions &options, const std::vector<Stage> &stages,
                      std::vector<std::vector<TaskOutcome>> &outcomes,
                      const std::function<void(size_t)> &stage_done, int *interrupted);
bool slurm_engine_available(std::string &why);
bool run_stages_slurm(const RunnerOptions &options, const std::vector<Stage> &stages,
                      std::vector<std::vector<TaskOutcome>> &outcomes,
                      const std::function<void(size_t)> &stage_done, int *interrupted);

#endif  // KAVELIN_DIST_TASK_RUNNER_H
