// The engines that run a split run's tasks, as the driver uses them: processes on this
// machine (local_engine.cpp), or job arrays of a Slurm cluster (slurm_engine.cpp), both
// the engine library's (engine/engine.h). One interface, Engine, and a table of its
// implementations (engines.cpp): an engine is chosen by its name only where the command
// line is read (find_engine, for --engine), and the rest of the driver asks the engine it
// was given.
#ifndef KAVELIN_DIST_ENGINES_H
#define KAVELIN_DIST_ENGINES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engine.h"

namespace kavelin_dist {

// What the driver asks of an engine for a run of its stages. A task is a command (argv[0]
// is the program's path, the same on every node), the folder it runs in, and the files its
// standard output and standard error go to, with standard input empty; the stages here are
// "parts" and "merge". A task that fails stops every other task of the run, those before
// it in the stage too.
struct RunnerOptions {
    unsigned max_parallel = 1;             // tasks running at once (local)
    std::vector<std::string> sbatch_args;  // added to every submission (slurm)
    std::string work;                      // the work folder, for the engine's own files
    unsigned retries = 0;                  // for a task whose node is lost (slurm)
    // Whether a task whose node was lost had finished all the same (slurm, with retries);
    // such a task is not run again. Empty: never.
    std::function<bool(const Task &)> finished;
    // Called as each task that ran ends (its process, and what it did after its record,
    // are over), with the index of its stage and its own, from 0, and how it ended.
    // Empty: nobody.
    std::function<void(std::size_t stage, std::size_t task, const TaskResult &result)> task_ended;
    // Asked as the tasks run: a stop signal's number ends the run (engine.h). Empty: never.
    StopRequested stop_requested;
};

// One call of an engine: stages, and the questions and news about their tasks
// (SlurmOptions::finished, LocalOptions::task_ended), by the call's indices.
struct EngineCall {
    std::vector<Stage> stages;
    std::function<bool(std::size_t stage, std::size_t task)> finished;
    std::function<void(std::size_t stage, std::size_t task, const TaskResult &result)> ended;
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
    // Whether its tasks are this process's children, which end with it.
    virtual bool runs_children() const = 0;
    // Ends what a driver before this one left running with this engine of the tasks of the
    // work folder `work`, and waits for their end, so that none of them writes while this
    // driver runs the tasks again. Nothing to do for an engine whose tasks end with their
    // driver.
    virtual void end_earlier_tasks(const std::string &work) const = 0;
    // Runs one call's stages. A run that cannot begin comes back with no stages and
    // the reason as its status.
    virtual RunResult run(const EngineCall &call, const RunnerOptions &options) const = 0;
};

// The engine of a run that names none: "local", the table's first.
const Engine &default_engine();
// The engine of that name, or nullptr.
const Engine *find_engine(const std::string &name);
// The engines' names as a refusal lists them: "local or slurm".
std::string engine_names();

// Before a resumed run looks at its tasks: every engine of the table ends what a driver
// before this one left running with it in the work folder `work` (the run before may have
// used another engine than this one).
void end_earlier_tasks(const std::string &work);

// The words of --sbatch-args, split at white space; refused, with the reason, for text
// that would not mean there what it means in a shell, or options that the Slurm engine
// sets itself.
RunStatus sbatch_words(const std::string &text, std::vector<std::string> &words);

}  // namespace kavelin_dist

// The rooms above name the engines' types unqualified.
using kavelin_dist::default_engine;
using kavelin_dist::end_earlier_tasks;
using kavelin_dist::Engine;
using kavelin_dist::engine_names;
using kavelin_dist::EngineCall;
using kavelin_dist::find_engine;
using kavelin_dist::RunnerOptions;
using kavelin_dist::sbatch_words;
using kavelin_dist::Stage;
using kavelin_dist::Task;
using kavelin_dist::TaskOutcome;
using kavelin_dist::TaskResult;

#endif  // KAVELIN_DIST_ENGINES_H
