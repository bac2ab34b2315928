// The narrow interface between the kavelin-dist driver and the engines that
// run its tasks: processes on this machine, or jobs of a Slurm cluster. Both
// are the engine library's (engine.h); task_runner.cpp adapts it.
#ifndef KAVELIN_DIST_TASK_RUNNER_H
#define KAVELIN_DIST_TASK_RUNNER_H

#include <functional>
#include <string>
#include <vector>

// One task: a command (argv[0] is the program's path, the same on every
// node), the folder it runs in, and the files its standard output and
// standard error go to. Standard input is empty.
struct Task {
    std::vector<std::string> argv;
    std::string workdir;
    std::string stdout_path;
    std::string stderr_path;
};

// A stage: tasks that may run at the same time. A task that fails stops
// every other task of the run, those before it in the stage too.
struct Stage {
    std::string name;  // "parts", "merge"
    std::vector<Task> tasks;
};

enum class TaskEnd {
    not_run,     // never started: an earlier stage or task failed
    succeeded,   // exit status 0
    failed,      // another exit status
    signalled,   // ended by a signal, a time limit or a cancellation not ours,
                 // or could not be started (reason)
    stopped,     // stopped by the engine because another task failed
};

struct TaskOutcome {
    TaskEnd end = TaskEnd::not_run;
    int status = 0;      // the exit status when failed
    int signal = 0;      // the signal when signalled, if one is known
    std::string reason;  // how a signalled task ended, in words after the
                         // task's name: "ended by signal 9 (Killed)"
    bool node_lost = false;  // its node failed or its job was preempted (past the retries)
};

struct RunnerOptions {
    std::string engine;                    // "local" or "slurm"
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
                std::vector<std::vector<TaskOutcome>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted,
                std::string *engine_error);

// Cancels the Slurm jobs that an earlier driver of the work folder submitted
// (the engine lists them in its folders there) and waits until none of them
// runs any more, so that none writes while this driver runs the tasks again.
// Nothing to do without Slurm's commands.
void end_earlier_jobs(const std::string &work);

// Whether an engine can be used here; when not, `why` says why.
bool engine_available(const std::string &engine, std::string &why);

// The words of --sbatch-args, split at white space; false, with the reason
// in `why`, for text that would not mean there what it means in a shell, or
// options that the Slurm engine sets itself.
bool sbatch_words(const std::string &text, std::vector<std::string> &words, std::string &why);

#endif  // KAVELIN_DIST_TASK_RUNNER_H
