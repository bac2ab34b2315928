// The driver's stages run by the engine library: as child processes here
// (run_local), or as dependent Slurm job arrays (run_slurm) whose stage
// folders, argv files and job logs lie in the driver's work folder, which is
// on the shared file system beside the tile prefix.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <dirent.h>

#include "engine.h"
#include "engine_internal.h"
#include "task_runner.h"
#include "test_hooks.h"

namespace kd = kavelin_dist;

namespace {

// The stop signals are the engine's while stages run, and as they were
// before and after.
class StopHandlers {
  public:
    StopHandlers() {
        for (int k = 0; k < count_; ++k) sigaction(kd::stop_signals[k], nullptr, &saved_[k]);
        kd::clear_stop();
        kd::install_stop_handlers();
    }
    ~StopHandlers() {
        for (int k = 0; k < count_; ++k) sigaction(kd::stop_signals[k], &saved_[k], nullptr);
    }
    StopHandlers(const StopHandlers &) = delete;
    StopHandlers &operator=(const StopHandlers &) = delete;

  private:
    static constexpr int count_ = std::size(kd::stop_signals);
    struct sigaction saved_[count_];
};

// Task k of a stage is the engine's task at(k).
struct Order {
    bool reverse;
    size_t count;
    size_t at(size_t k) const {
        return reverse ? count - 1 - k : k;
    }
};

kd::Stage engine_stage(const Stage &stage, bool reverse) {
    kd::Stage s{stage.name, {}};
    const Order order{reverse, stage.tasks.size()};
    for (size_t k = 0; k < stage.tasks.size(); ++k) s.tasks.push_back(stage.tasks[order.at(k)]);
    return s;
}

// How a task ended that neither succeeded, nor failed, nor ended by a
// signal, in words after its name.
struct EndWords {
    TaskOutcome outcome;
    const char *words;
};
const EndWords kOtherEnds[] = {
    {TaskOutcome::cancelled, "was cancelled"},
    {TaskOutcome::timed_out, "reached its time limit"},
    {TaskOutcome::node_failed, "was lost with its node"},
    {TaskOutcome::out_of_memory, "ran out of memory"},
    {TaskOutcome::never_runs, "can never start"},
    {TaskOutcome::not_started, "could not be started"},
    {TaskOutcome::lost, "was lost by the scheduler"},
};

// Whether a task neither ran to its own end nor was left alone or stopped by the engine:
// every outcome but these five.
bool ended_otherwise(TaskOutcome outcome) {
    switch (outcome) {
        case TaskOutcome::not_run:
        case TaskOutcome::succeeded:
        case TaskOutcome::failed:
        case TaskOutcome::signalled:
        case TaskOutcome::stopped:
            return false;
        default:
            return true;
    }
}

// The Slurm engine's folder for one run: a new one in the work folder each
// time, named kSlurmFolder and a number, since a stage's folder must not exist
// (the driver may run a stage again, and a resumed driver finds the folders of
// the one before it).
const char kSlurmFolder[] = "slurm-";

bool slurm_folder(const std::string &work, std::string &folder, std::string &error) {
    static unsigned runs = 0;
    for (;;) {
        folder = work + "/" + kSlurmFolder + std::to_string(++runs);
        if (mkdir(folder.c_str(), 0777) == 0) return true;
        if (errno != EEXIST) break;
    }
    error = "cannot create " + folder + ": " + strerror(errno);
    return false;
}

bool in_path(const std::string &program) {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = dirs.find(':', from);
        const size_t length = colon == std::string::npos ? dirs.size() - from : colon - from;
        // An empty entry of PATH is the current folder.
        std::string candidate(length == 0 ? std::string_view(".")
                                          : std::string_view(dirs).substr(from, length));
        candidate.append("/").append(program);
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        from = colon + 1;
    }
}

// Asks whether task `task` of stage `stage` of an engine's call (in the engine's order of
// the tasks) finished all the same, its node lost after its end (SlurmOptions::finished).
using FinishedQuery = std::function<bool(std::size_t stage, std::size_t task)>;

bool local_available(std::string &) {
    return true;
}

// Runs the stages as processes here, max_parallel at a time (one at a time, from the last,
// when reversed).
bool run_on_local(const std::vector<kd::Stage> &stages, const RunnerOptions &options, bool reverse,
                  const FinishedQuery &, kd::RunResult &result, std::string &) {
    kd::LocalOptions local;
    local.max_parallel = reverse ? 1 : options.max_parallel;
    result = kd::run_local(stages, local);
    return true;
}

bool slurm_available(std::string &why) {
    for (const char *program : {"sbatch", "squeue", "scancel"}) {
        if (!in_path(program)) {
            why = std::string("the Slurm command ") + program + " is not in PATH";
            return false;
        }
    }
    return true;
}

// Submits the stages as dependent job arrays, their files in a new folder of the work
// folder; false (error) when that folder cannot be made.
bool run_on_slurm(const std::vector<kd::Stage> &stages, const RunnerOptions &options, bool,
                  const FinishedQuery &finished, kd::RunResult &result, std::string &error) {
    kd::SlurmOptions slurm;
    slurm.sbatch_args = options.sbatch_args;
    slurm.job_name_prefix = "kavelin-dist-";
    slurm.retries = options.retries;
    slurm.finished = finished;
    if (!slurm_folder(options.work, slurm.work_dir, error)) return false;
    result = kd::run_slurm(stages, slurm);
    return true;
}

// The engines --engine names, the first the default.
struct Engine {
    const char *name;
    // Whether it can be used here; when not, why says why.
    bool (*available)(std::string &why);
    // Runs one call's stages (tasks in the engine's order) into result; false, with the
    // reason in error, when it could not begin.
    bool (*run)(const std::vector<kd::Stage> &stages, const RunnerOptions &options, bool reverse,
                const FinishedQuery &finished, kd::RunResult &result, std::string &error);
    // One stage a call, so that a stage is reported done as soon as it is; else every
    // stage at once (job arrays, each depending on the one before).
    bool stage_a_call;
    // Submits to Slurm: --sbatch-args is its.
    bool takes_sbatch_args;
    // A test hook: with KAVELIN_DIST_TEST_REVERSE set, the engine runs the tasks of a stage
    // one at a time from the last, as an engine does that ends later tasks first; its first
    // failure stops the rest, as always.
    bool test_reverse;
};

const Engine kEngines[] = {
    {"local", local_available, run_on_local, true, false, true},
    {"slurm", slurm_available, run_on_slurm, false, true, false},
};

// The engine of that name, or nullptr.
const Engine *find_engine(const std::string &name) {
    for (const Engine &engine : kEngines)
        if (name == engine.name) return &engine;
    return nullptr;
}

}  // namespace

bool ended_badly(const TaskResult &r) {
    return r.outcome == TaskOutcome::failed || r.outcome == TaskOutcome::signalled ||
           ended_otherwise(r.outcome);
}

std::string end_words(const TaskResult &r) {
    if (r.outcome == TaskOutcome::signalled)
        return "ended by " + kd::detail::signal_words(r.signal);
    if (!ended_otherwise(r.outcome)) return "did not finish";
    std::string words = "did not finish";
    for (const EndWords &e : kOtherEnds)
        if (e.outcome == r.outcome) words = e.words;
    if (!r.detail.empty()) words += " (" + r.detail + ")";
    return words;
}

bool lost_with_node(const TaskResult &r) {
    return ended_otherwise(r.outcome) && (r.outcome == TaskOutcome::node_failed ||
                                          r.detail.find(" PREEMPTED") != std::string::npos);
}

std::string default_engine() {
    return kEngines[0].name;
}

std::string engine_names() {
    std::string names;
    const size_t count = sizeof kEngines / sizeof kEngines[0];
    for (size_t k = 0; k < count; ++k)
        names += std::string(k == 0 ? "" : k + 1 == count ? " or " : ", ") + kEngines[k].name;
    return names;
}

bool engine_known(const std::string &engine) {
    return find_engine(engine) != nullptr;
}

bool engine_takes_sbatch_args(const std::string &engine) {
    const Engine *e = find_engine(engine);
    return e != nullptr && e->takes_sbatch_args;
}

bool engine_available(const std::string &engine, std::string &why) {
    const Engine *e = find_engine(engine);
    if (e == nullptr) {
        why = "there is no engine of that name";
        return false;
    }
    return e->available(why);
}

bool sbatch_words(const std::string &text, std::vector<std::string> &words, std::string &why) {
    if (!kd::split_sbatch_args(text, words, why)) return false;
    why = kd::check_sbatch_args(words);
    return why.empty();
}

bool run_stages(const RunnerOptions &options, const std::vector<Stage> &stages,
                std::vector<std::vector<TaskResult>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted,
                std::string *engine_error) {
    outcomes.assign(stages.size(), {});
    for (size_t s = 0; s < stages.size(); ++s) outcomes[s].assign(stages[s].tasks.size(), {});
    const Engine *engine = find_engine(options.engine);
    if (engine == nullptr) {
        if (engine_error != nullptr) *engine_error = "there is no engine of that name";
        return false;
    }
    const bool reverse = engine->test_reverse && test_reverse_order();
    StopHandlers handlers;

    const size_t per_call = engine->stage_a_call ? 1 : stages.size();
    for (size_t first = 0; first < stages.size(); first += per_call) {
        std::vector<kd::Stage> run;
        for (size_t s = first; s < first + per_call; ++s)
            run.push_back(engine_stage(stages[s], reverse));

        FinishedQuery finished;
        if (options.finished)
            finished = [&](std::size_t stage, std::size_t task) {
                const Stage &given = stages[first + stage];
                const Order order{reverse, given.tasks.size()};
                return options.finished(given.tasks[order.at(task)]);
            };
        kd::RunResult result;
        std::string error;
        if (!engine->run(run, options, reverse, finished, result, error)) {
            if (engine_error != nullptr) *engine_error = error;
            return false;
        }

        for (size_t i = 0; i < run.size(); ++i) {
            const size_t s = first + i;
            const Order order{reverse, stages[s].tasks.size()};
            // A stage refused as a whole (its submission) is no task's failure.
            const bool refused =
                result.failed_stage == static_cast<int>(i) && result.failed_task < 0;
            bool all = true;
            for (size_t k = 0; k < stages[s].tasks.size(); ++k) {
                TaskResult &o = outcomes[s][order.at(k)];
                if (k < result.stages[i].tasks.size() && !refused) o = result.stages[i].tasks[k];
                all = all && o.outcome == TaskOutcome::succeeded;
            }
            if (all && stage_done) stage_done(s);
        }
        if (result.stop_signal != 0) {
            if (interrupted != nullptr) *interrupted = result.stop_signal;
            return false;
        }
        if (!result.ok) {
            if (engine_error != nullptr) *engine_error = result.message;
            return false;
        }
    }
    return true;
}

void end_earlier_jobs(const std::string &work) {
    if (!in_path("scancel") || !in_path("squeue")) return;
    std::vector<std::string> ids;
    if (DIR *d = opendir(work.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (std::string(e->d_name).rfind(kSlurmFolder, 0) != 0) continue;
            for (const char *stage : {"parts", "merge"}) {
                const std::vector<std::string> more =
                    kd::submitted_jobs(work + "/" + e->d_name, stage);
                ids.insert(ids.end(), more.begin(), more.end());
            }
        }
        closedir(d);
    }
    if (ids.empty()) return;
    std::vector<std::string> argv{"scancel"};
    argv.insert(argv.end(), ids.begin(), ids.end());
    kd::detail::run_capture(argv);  // jobs long gone are no error here
    std::string list;
    for (const std::string &id : ids) list += (list.empty() ? "" : ",") + id;
    // Until the controller shows none of them pending or running, for two minutes at most.
    for (int look = 0; look < 480; ++look) {
        const kd::detail::Captured c = kd::detail::run_capture(
            {"squeue", "--noheader", "--array", "--jobs=" + list,
             "--states=PENDING,CONFIGURING,RUNNING,COMPLETING,SUSPENDED,REQUEUED", "--format=%i"});
        if (!kd::detail::exited_zero(c) || c.out.find_first_not_of(" \n") == std::string::npos)
            return;
        kd::detail::pause_ms(250);
    }
}
