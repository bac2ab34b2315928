// The steps that settle a split run before its tasks run: the resumed run's
// folder, the single run's plan, the split, the work folder.
#include "driver/split_run.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "tasks/dead_runs.h"
#include "tasks/files.h"
#include "tasks/plan_file.h"
#include "tasks/run_record.h"
#include "tasks/work_folder.h"

namespace {

// This run's own id, which names its work folder and temporary tiles: the
// driver's process id and 32 random bits.
std::string run_identity() {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char id[32];
    snprintf(id, sizeof id, "%ld-%08x", static_cast<long>(getpid()), random);
    return id;
}

}  // namespace

RunStatus enter_resumed_run(const Options &o, int argc, SplitRun &r) {
    char resolved[PATH_MAX];
    r.work = realpath(o.resume.c_str(), resolved) != nullptr ? resolved : o.resume;
    std::string cwd;
    const std::vector<std::string> given = r.args;
    const RunStatus read =
        read_run_record(r.work, o.kavelin_first < argc ? &given : nullptr, cwd, r.args);
    if (read.failed()) return read;
    if (chdir(cwd.c_str()) != 0)
        return RunStatus::failure("\nCannot resume in the run's folder %s: %s\n", cwd.c_str(),
                                  strerror(errno));
    return {};
}

RunStatus plan_single_run(SplitRun &r) {
    std::vector<char *> words{const_cast<char *>("Kavelin")};
    for (std::string &a : r.args) words.push_back(a.data());
    return plan_tiling_run(static_cast<int>(words.size()), words.data(), r.run);
}

uint32_t usable_cores() {
    return kavelin_dist::usable_processors();
}

RunStatus split_as_before(SplitRun &r) {
    DistPlan stored;
    if (const RunStatus s = read_plan_file(plan_path(r.work), stored); s.failed()) return s;
    const RunStatus split =
        plan_split_run(r.run, static_cast<uint32_t>(stored.parts.size()), 1, stored.run_id, r.plan);
    if (split.failed()) return split;
    r.plan.merge_tasks = stored.merge_tasks;
    r.plan.keep_part_tiles = stored.keep_part_tiles;
    std::string was;
    std::string now;
    const std::string check = r.work + "/plan.check";
    const bool same = !write_plan_file(check, r.plan).failed() && read_whole_file(check, now) &&
                      read_whole_file(plan_path(r.work), was) && now == was;
    unlink(check.c_str());
    if (!same)
        return RunStatus::failure(
            "\nCannot resume: the work folder %s is of another run (its survey or its "
            "split is not this one's)\n",
            r.work.c_str());
    r.plan.resumed = true;
    return {};
}

RunStatus split_anew(const Options &o, uint32_t cores, SplitRun &r) {
    const uint32_t parts_wanted = o.parts > 0 ? o.parts : std::min<uint32_t>(cores, 65535);
    const std::string run_id = run_identity();
    const RunStatus split = plan_split_run(r.run, parts_wanted, 1, run_id, r.plan);
    if (split.failed()) return split;
    r.plan.merge_tasks =
        o.merge_tasks > 0 ? o.merge_tasks : static_cast<uint32_t>(r.plan.parts.size());
    r.plan.keep_part_tiles = o.keep_work;
    return {};
}

RunStatus find_current_folder(std::string &cwd) {
    char path[PATH_MAX];
    if (getcwd(path, sizeof path) == nullptr)
        return RunStatus::failure("\nCannot find the current folder: %s\n", strerror(errno));
    cwd = path;
    return {};
}

RunStatus take_work_folder(const Options &o, SplitRun &r) {
    if (r.resumed) {
        claim_work_folder(r.work);
        remove_dead_runs(r.run.options.prefix, r.work);
        return {};
    }
    remove_dead_runs(r.run.options.prefix);
    r.work = o.work.empty() ? default_work_folder(r.run.options.prefix, r.plan.run_id) : o.work;
    if (mkdir(r.work.c_str(), 0777) != 0)
        return RunStatus::failure("\nCannot create the work folder %s: %s\n", r.work.c_str(),
                                  strerror(errno));
    claim_work_folder(r.work);
    char resolved[PATH_MAX];
    if (realpath(r.work.c_str(), resolved) == nullptr) {
        rmdir(r.work.c_str());
        return RunStatus::failure("\nCannot find the work folder %s: %s\n", r.work.c_str(),
                                  strerror(errno));
    }
    r.work = resolved;
    return {};
}

RunStatus write_new_work_folder(const SplitRun &r) {
    if (const RunStatus s = write_work_folder(r.work, r.plan, r.run.inputs); s.failed()) return s;
    return write_run_record(r.work, r.cwd, r.args);
}
