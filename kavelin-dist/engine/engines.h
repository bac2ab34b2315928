// The engines that run a split run's tasks (engines.cpp): processes on this
// machine, or job arrays of a Slurm cluster, both the engine library's
// (engine.h). One interface and a table of its implementations: an engine is
// chosen by its name only where the command line is read (--engine), and the
// rest of the driver asks the engine it was given.
#ifndef KAVELIN_DIST_ENGINES_H
#define KAVELIN_DIST_ENGINES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"

// A task, a stage and how a task ended are the engine library's own (engine.h):
// a task is a command (argv[0] is the program's path, the same on every node), the folder
// it runs in, and the files its standard output and standard error go to, with standard
// input empty; the stages here are "parts" and "merge". A task that fails stops every
// other task of the run, those before it in the stage too.
using kavelin_dist::Stage;
using kavelin_dist::Task;
using kavelin_dist::TaskOutcome;
using kavelin_dist::TaskResult;

// What the driver asks of an engine for a run of its stages.
struct RunnerOptions {
    unsigned max_parallel = 1;             // tasks running at once (local)
    std::vector<std::string> sbatch_args;  // added to every submission (slurm)
    std::string work;                      // the work folder, for the engine's own files
    unsigned retries = 0;                  // for a task whose node is lost (slurm)
    // Whether a task whose node was lost had finished all the same (slurm, with retries);
    // such a task is not run again. Empty: never.
    std::function<bool(const Task &)> finished;
    // The test hook KAVELIN_DIST_TEST_REVERSE (test_hooks.h), on an engine that takes it.
    bool reverse = false;
    // Called as each task that ran ends (its process, and what it did after its record,
    // are over), with the index of its stage and its own, from 0, and how it ended.
    // Empty: nobody.
    std::function<void(size_t stage, size_t task, const TaskResult &result)> task_ended;
};

// One call of an engine: stages whose tasks are in the engine's order, and the questions
// and news about them (SlurmOptions::finished, LocalOptions::task_ended), by the call's
// indices.
struct EngineCall {
    std::vector<Stage> stages;
    bool reverse = false;  // one task at a time (the tasks come from the last)
    std::function<bool(size_t stage, size_t task)> finished;
    std::function<void(size_t stage, size_t task, const TaskResult &result)> ended;
};

class Engine {
  public:
    virtual ~Engine() = default;
    // Its name, as --engine gives it.
    virtual const char *name() const = 0;
    // Whether it can be used here; a failure says why.
    virtual RunStatus available() const = 0;
    // Whether --sbatch-args means something to it: it submits to Slurm.
    virtual bool takes_sbatch_args() const = 0;
    // Whether it submits a task again whose node was lost (--retries), and how many
    // times it has so far in the work folder `work` (from its own files there).
    virtual bool retries_tasks() const = 0;
    virtual unsigned retries_so_far(const std::string &work) const = 0;
    // Whether it is called with one stage at a time, so that a stage is reported done
    // as soon as it is; else with every stage at once (job arrays, each depending on
    // the one before).
    virtual bool stage_a_call() const = 0;
    // Whether it takes the test hook KAVELIN_DIST_TEST_REVERSE.
    virtual bool takes_reverse() const = 0;
    // Whether its tasks are this process's children, which end with it.
    virtual bool runs_children() const = 0;
    // Runs one call's stages. A run that cannot begin comes back with no stages and
    // the reason as its message.
    virtual kavelin_dist::RunResult run(const EngineCall &call,
                                        const RunnerOptions &options) const = 0;
};

// The engine of a run that names none: "local", the table's first.
const Engine &default_engine();
// The engine of that name, or nullptr.
const Engine *find_engine(const std::string &name);
// The engines' names as a refusal lists them: "local or slurm".
std::string engine_names();

// The words of --sbatch-args, split at white space; refused, with the reason,
// for text that would not mean there what it means in a shell, or options
// that the Slurm engine sets itself.
RunStatus sbatch_words(const std::string &text, std::vector<std::string> &words);

// Cancels the Slurm jobs that an earlier driver of the work folder submitted
// (the engine lists them in its folders there) and waits until none of them
// runs any more, so that none writes while this driver runs the tasks again.
// Nothing to do without Slurm's commands.
void end_earlier_jobs(const std::string &work);

#endif  // KAVELIN_DIST_ENGINES_H
