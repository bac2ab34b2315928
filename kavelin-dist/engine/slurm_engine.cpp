// The Slurm engine behind the Engine interface: the stages submitted as dependent job
// arrays (run_slurm) whose stage folders, argv files and job logs lie in a new folder of
// the driver's work folder for each call, on the shared file system beside the tile prefix.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_kinds.h"
#include "engine/process.h"
#include "engine/results.h"

namespace kavelin_dist::detail {

namespace {

// The Slurm engine's folder for one call: a new one in the work folder each time, named
// kSlurmFolder and a number, since a stage's folder must not exist (the driver may run a
// stage again, and a resumed driver finds the folders of the one before it).
const char kSlurmFolder[] = "slurm-";

// Makes the next free folder for a call's Slurm files, its name in `folder`.
RunStatus new_slurm_folder(const std::string &work, std::string &folder) {
    for (unsigned runs = 1;; ++runs) {
        folder = work + "/" + kSlurmFolder + std::to_string(runs);
        if (mkdir(folder.c_str(), 0777) == 0) return {};
        if (errno != EEXIST) break;
    }
    return cannot_create(folder, errno);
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

// Every job submitted in the work folder, stage by stage: the job array first, then the
// elements submitted again.
std::vector<std::vector<std::string>> jobs_of_stages(const std::string &work) {
    std::vector<std::vector<std::string>> jobs;
    for (const std::string &folder : slurm_folders(work)) {
        const std::string call = work + "/" + folder;
        for (const std::string &stage : submitted_stages(call))
            jobs.push_back(submitted_jobs(call, stage));
    }
    return jobs;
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

// Waits until the controller shows none of the jobs pending or running, for two minutes
// at most.
void wait_for_the_end(const std::vector<std::string> &ids) {
    std::string list;
    for (const std::string &id : ids) list += (list.empty() ? "" : ",") + id;
    for (int look = 0; look < 480; ++look) {
        const Captured c = run_capture(
            {"squeue", "--noheader", "--array", "--jobs=" + list,
             "--states=PENDING,CONFIGURING,RUNNING,COMPLETING,SUSPENDED,REQUEUED", "--format=%i"});
        if (!exited_zero(c) || c.out.find_first_not_of(" \n") == std::string::npos) return;
        pause_ms(250);
    }
}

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
        for (const std::vector<std::string> &jobs : jobs_of_stages(work))
            if (jobs.size() > 1) retries += static_cast<unsigned>(jobs.size() - 1);
        return retries;
    }
    bool stage_a_call() const override {
        return false;
    }
    bool runs_children() const override {
        return false;
    }
    // Cancels the jobs that an earlier driver submitted (listed in its folders there) and
    // waits until none of them runs any more. Nothing to do without Slurm's commands.
    void end_earlier_tasks(const std::string &work) const override {
        if (!in_path("scancel") || !in_path("squeue")) return;
        std::vector<std::string> ids;
        for (const std::vector<std::string> &jobs : jobs_of_stages(work))
            ids.insert(ids.end(), jobs.begin(), jobs.end());
        if (ids.empty()) return;
        std::vector<std::string> argv{"scancel"};
        argv.insert(argv.end(), ids.begin(), ids.end());
        run_capture(argv);  // jobs long gone are no error here
        wait_for_the_end(ids);
    }
    RunResult run(const EngineCall &call, const RunnerOptions &options) const override {
        SlurmOptions slurm;
        slurm.sbatch_args = options.sbatch_args;
        slurm.job_name_prefix = "kavelin-dist-";
        slurm.retries = options.retries;
        slurm.finished = call.finished;
        slurm.task_ended = call.ended;
        slurm.stop_requested = options.stop_requested;
        RunResult not_begun;
        not_begun.status = new_slurm_folder(options.work, slurm.work_dir);
        if (not_begun.status.failed()) return not_begun;
        return run_slurm(call.stages, slurm);
    }
};

}  // namespace

const Engine &slurm_engine() {
    static const SlurmEngine engine;
    return engine;
}

}  // namespace kavelin_dist::detail
