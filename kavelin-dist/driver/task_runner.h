// The driver's stages run by an engine (task_runner.cpp), and how a task
// ended, in the driver's view.
#ifndef KAVELIN_DIST_TASK_RUNNER_H
#define KAVELIN_DIST_TASK_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "engine/engines.h"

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

// How a run of stages ended.
struct StagesRun {
    // Carried on when every task succeeded. Else failed with the engine's account of it,
    // which also names what no task's outcome shows (a refused submission, a scheduler
    // that no longer answers), or signalled when a stop ended it.
    RunStatus status;
    // One outcome per task of every stage.
    std::vector<std::vector<TaskResult>> outcomes;
    // The signal with which the driver was asked to stop (SIGINT, SIGTERM, SIGHUP), or 0;
    // the running tasks were then stopped.
    int interrupted = 0;
};

// Runs the stages in order on `engine`; a stage starts only once every task of the one
// before has succeeded. `stage_done` is called with a stage's index when all its tasks
// have succeeded (the Slurm engine calls it only at the end of the run).
StagesRun run_stages(const Engine &engine, const RunnerOptions &options,
                     const std::vector<Stage> &stages,
                     const std::function<void(size_t)> &stage_done);

#endif  // KAVELIN_DIST_TASK_RUNNER_H
