// The engines of a split run behind one interface: the local engine runs the
// stages as child processes here (run_local); the Slurm engine submits them
// as dependent job arrays (run_slurm) whose stage folders, argv files and job
// logs lie in the driver's work folder, which is on the shared file system
// beside the tile prefix.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/engines.h"

namespace kd = kavelin_dist;

namespace {

// The Slurm engine's folder for one call: a new one in the work folder each
// time, named kSlurmFolder and a number, since a stage's folder must not exist
// (the driver may run a stage again, and a resumed driver finds the folders of
// the one before it).
const char kSlurmFolder[] = "slurm-";
// The stages of the driver, whose jobs the Slurm engine lists in those folders.
const char *const kStageNames[] = {"parts", "merge"};

// Makes the next free folder for a call's Slurm files in `folder`; why it
// cannot, or "".
std::string new_slurm_folder(const std::string &work, std::string &folder) {
    for (unsigned runs = 1;; ++runs) {
        folder = work + "/" + kSlurmFolder + std::to_string(runs);
        if (mkdir(folder.c_str(), 0777) == 0) return "";
        if (errno != EEXIST) break;
    }
    return "cannot create " + folder + ": " + strerror(errno);
}

// The Slurm engine's folders in the work folder, by name.
std::vector<std::string> slurm_folders(const std::string &work) {
    std::vector<std::string> folders;
    if (DIR *d = opendir(work.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(kSlurmFolder, 0) == 0) folders.push_back(e->d_name);
        closedir(d);
    }
    return folders;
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

// Runs the stages as processes here, max_parallel at a time (one at a time, from the last,
// when reversed).
class LocalEngine final : public Engine {
  public:
    const char *name() const override {
        return "local";
    }
    RunStatus available() const override {
        return {};
    }
    bool takes_sbatch_args() const override {
        return false;
    }
    bool retries_tasks() const override {
        return false;
    }
    unsigned retries_so_far(const std::string &) const override {
        return 0;
    }
    bool stage_a_call() const override {
        return true;
    }
    bool takes_reverse() const override {
        return true;
    }
    bool runs_children() const override {
        return true;
    }
    kd::RunResult run(const EngineCall &call, const RunnerOptions &options) const override {
        kd::LocalOptions local;
        local.max_parallel = call.reverse ? 1 : options.max_parallel;
        local.task_ended = call.ended;
        return kd::run_local(call.stages, local);
    }
};

// Submits the stages as dependent job arrays, their files in a new folder of the work
// folder.
class SlurmEngine final : public Engine {
  public:
    const char *name() const override {
        return "slurm";
    }
    RunStatus available() const override {
        for (const char *program : {"sbatch", "squeue", "scancel"}) {
            if (!in_path(program))
                return RunStatus::failure(
                    "\nThe %s engine cannot be used: the Slurm command %s is not in PATH\n", name(),
                    program);
        }
        return {};
    }
    bool takes_sbatch_args() const override {
        return true;
    }
    bool retries_tasks() const override {
        return true;
    }
    // Every job of a stage's jobs file but the first (its job array).
    unsigned retries_so_far(const std::string &work) const override {
        unsigned retries = 0;
        for (const std::string &folder : slurm_folders(work)) {
            for (const char *stage : kStageNames) {
                const size_t jobs = kd::submitted_jobs(work + "/" + folder, stage).size();
                if (jobs > 1) retries += static_cast<unsigned>(jobs - 1);
            }
        }
        return retries;
    }
    bool stage_a_call() const override {
        return false;
    }
    bool takes_reverse() const override {
        return false;
    }
    bool runs_children() const override {
        return false;
    }
    kd::RunResult run(const EngineCall &call, const RunnerOptions &options) const override {
        kd::SlurmOptions slurm;
        slurm.sbatch_args = options.sbatch_args;
        slurm.job_name_prefix = "kavelin-dist-";
        slurm.retries = options.retries;
        slurm.finished = call.finished;
        slurm.task_ended = call.ended;
        kd::RunResult not_begun;
        not_begun.message = new_slurm_folder(options.work, slurm.work_dir);
        if (!not_begun.message.empty()) return not_begun;
        return kd::run_slurm(call.stages, slurm);
    }
};

const LocalEngine kLocal;
const SlurmEngine kSlurm;

// The engines --engine names, the first the default.
const Engine *const kEngines[] = {&kLocal, &kSlurm};

}  // namespace

const Engine &default_engine() {
    return *kEngines[0];
}

const Engine *find_engine(const std::string &name) {
    for (const Engine *engine : kEngines)
        if (name == engine->name()) return engine;
    return nullptr;
}

std::string engine_names() {
    std::string names;
    const size_t count = sizeof kEngines / sizeof kEngines[0];
    for (size_t k = 0; k < count; ++k)
        names += std::string(k == 0 ? "" : k + 1 == count ? " or " : ", ") + kEngines[k]->name();
    return names;
}

RunStatus sbatch_words(const std::string &text, std::vector<std::string> &words) {
    std::string why;
    if (kd::split_sbatch_args(text, words, why)) why = kd::check_sbatch_args(words);
    if (!why.empty()) return RunStatus::failure("\n%s\n", why.c_str());
    return {};
}

void end_earlier_jobs(const std::string &work) {
    if (!in_path("scancel") || !in_path("squeue")) return;
    std::vector<std::string> ids;
    for (const std::string &folder : slurm_folders(work)) {
        for (const char *stage : kStageNames) {
            const std::vector<std::string> more = kd::submitted_jobs(work + "/" + folder, stage);
            ids.insert(ids.end(), more.begin(), more.end());
        }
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
