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
#include <string>
#include <string_view>

#include <dirent.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "engine.h"
#include "engine_internal.h"
#include "task_runner.h"

namespace kd = kavelin_dist;

namespace {

// The stop signals are the engine's while stages run, and as they were
// before and after.
class StopHandlers {
  public:
    StopHandlers() {
        for (int k = 0; k < 3; ++k) sigaction(signals_[k], nullptr, &saved_[k]);
        kd::clear_stop();
        kd::install_stop_handlers();
    }
    ~StopHandlers() {
        for (int k = 0; k < 3; ++k) sigaction(signals_[k], &saved_[k], nullptr);
    }
    StopHandlers(const StopHandlers &) = delete;
    StopHandlers &operator=(const StopHandlers &) = delete;

  private:
    const int signals_[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3];
};

// A test hook: with KAVELIN_DIST_TEST_REVERSE set, the local engine runs the
// tasks of a stage one at a time from the last, as an engine does that ends
// later tasks first; its first failure stops the rest, as always.
bool reversed(const RunnerOptions &options) {
    return options.engine == "local" && getenv("KAVELIN_DIST_TEST_REVERSE") != nullptr;
}

// Task k of a stage is the engine's task at(k).
struct Order {
    bool reverse;
    size_t count;
    size_t at(size_t k) const {
        return reverse ? count - 1 - k : k;
    }
};

kd::Stage engine_stage(const Stage &stage, bool reverse) {
    kd::Stage s;
    s.name = stage.name;
    const Order order{reverse, stage.tasks.size()};
    for (size_t k = 0; k < stage.tasks.size(); ++k) {
        const Task &t = stage.tasks[order.at(k)];
        s.tasks.push_back({t.argv, t.workdir, t.stdout_path, t.stderr_path});
    }
    return s;
}

std::string signal_words(int sig) {
    const char *name = strsignal(sig);
    return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
}

// How a task ended that neither succeeded, nor failed, nor ended by a
// signal, in words after its name.
struct EndWords {
    kd::TaskOutcome outcome;
    const char *words;
};
const EndWords kOtherEnds[] = {
    {kd::TaskOutcome::cancelled, "was cancelled"},
    {kd::TaskOutcome::timed_out, "reached its time limit"},
    {kd::TaskOutcome::node_failed, "was lost with its node"},
    {kd::TaskOutcome::out_of_memory, "ran out of memory"},
    {kd::TaskOutcome::never_runs, "can never start"},
    {kd::TaskOutcome::not_started, "could not be started"},
    {kd::TaskOutcome::lost, "was lost by the scheduler"},
};

TaskOutcome outcome_of(const kd::TaskResult &r) {
    TaskOutcome o;
    switch (r.outcome) {
        case kd::TaskOutcome::not_run:
            break;
        case kd::TaskOutcome::succeeded:
            o.end = TaskEnd::succeeded;
            break;
        case kd::TaskOutcome::failed:
            o.end = TaskEnd::failed;
            o.status = r.exit_status;
            break;
        case kd::TaskOutcome::stopped:
            o.end = TaskEnd::stopped;
            break;
        case kd::TaskOutcome::signalled:
            o.end = TaskEnd::signalled;
            o.signal = r.signal;
            o.reason = "ended by " + signal_words(r.signal);
            break;
        default:
            o.end = TaskEnd::signalled;
            o.node_lost = r.outcome == kd::TaskOutcome::node_failed ||
                          r.detail.find(" PREEMPTED") != std::string::npos;
            o.reason = "did not finish";
            for (const EndWords &e : kOtherEnds)
                if (e.outcome == r.outcome) o.reason = e.words;
            if (!r.detail.empty()) o.reason += " (" + r.detail + ")";
            break;
    }
    return o;
}

// The Slurm engine's folder for one run: a new one in the work folder each
// time, since a stage's folder must not exist (the driver may run a stage
// again, and a resumed driver finds the folders of the one before it).
bool slurm_folder(const std::string &work, std::string &folder, std::string &error) {
    static unsigned runs = 0;
    for (;;) {
        folder = work + "/slurm-" + std::to_string(++runs);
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

}  // namespace

bool engine_available(const std::string &engine, std::string &why) {
    if (engine == "local") return true;
    if (engine != "slurm") {
        why = "there is no engine of that name";
        return false;
    }
    for (const char *program : {"sbatch", "squeue", "scancel"}) {
        if (!in_path(program)) {
            why = std::string("the Slurm command ") + program + " is not in PATH";
            return false;
        }
    }
    return true;
}

bool sbatch_words(const std::string &text, std::vector<std::string> &words, std::string &why) {
    if (!kd::split_sbatch_args(text, words, why)) return false;
    why = kd::check_sbatch_args(words);
    return why.empty();
}

bool run_stages(const RunnerOptions &options, const std::vector<Stage> &stages,
                std::vector<std::vector<TaskOutcome>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted,
                std::string *engine_error) {
    outcomes.assign(stages.size(), {});
    for (size_t s = 0; s < stages.size(); ++s) outcomes[s].assign(stages[s].tasks.size(), {});
    const bool reverse = reversed(options);
    StopHandlers handlers;

    // The local engine runs one stage a call, so that a stage is reported
    // done as soon as it is; the Slurm engine submits them all at once, each
    // job array depending on the one before.
    const size_t per_call = options.engine == "local" ? 1 : stages.size();
    for (size_t first = 0; first < stages.size(); first += per_call) {
        std::vector<kd::Stage> run;
        for (size_t s = first; s < first + per_call; ++s)
            run.push_back(engine_stage(stages[s], reverse));

        kd::RunResult result;
        if (options.engine == "local") {
            kd::LocalOptions local;
            local.max_parallel = reverse ? 1 : options.max_parallel;
            result = kd::run_local(run, local);
        } else {
            kd::SlurmOptions slurm;
            slurm.sbatch_args = options.sbatch_args;
            slurm.job_name_prefix = "kavelin-dist-";
            slurm.retries = options.retries;
            if (options.finished)
                slurm.finished = [&](std::size_t stage, std::size_t task) {
                    const Stage &given = stages[first + stage];
                    const Order order{reverse, given.tasks.size()};
                    return options.finished(given.tasks[order.at(task)]);
                };
            std::string error;
            if (!slurm_folder(options.work, slurm.work_dir, error)) {
                if (engine_error != nullptr) *engine_error = error;
                return false;
            }
            result = kd::run_slurm(run, slurm);
        }

        for (size_t i = 0; i < run.size(); ++i) {
            const size_t s = first + i;
            const Order order{reverse, stages[s].tasks.size()};
            // A stage refused as a whole (its submission) is no task's failure.
            const bool refused = result.failed_stage == static_cast<int>(i) &&
                                 result.failed_task < 0;
            bool all = true;
            for (size_t k = 0; k < stages[s].tasks.size(); ++k) {
                TaskOutcome &o = outcomes[s][order.at(k)];
                if (k < result.stages[i].tasks.size() && !refused)
                    o = outcome_of(result.stages[i].tasks[k]);
                all = all && o.end == TaskEnd::succeeded;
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
            if (std::string(e->d_name).rfind("slurm-", 0) != 0) continue;
            for (const char *stage : {"parts", "merge"}) {
                std::ifstream in(work + "/" + e->d_name + "/" + stage + "/jobs");
                for (std::string id; std::getline(in, id);)
                    if (!id.empty()) ids.push_back(id);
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
        if (c.spawn_error != 0 || !WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0 ||
            c.out.find_first_not_of(" \n") == std::string::npos)
            return;
        timespec pause{0, 250'000'000L};
        nanosleep(&pause, nullptr);
    }
}
