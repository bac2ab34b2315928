// The driver of a split run: the single run's plan, the split and the work
// folder, the tasks run by the engine with the live line on a terminal, then
// the report of a failure, or the commit and the single run's end.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "commit.h"
#include "dead_runs.h"
#include "driver.h"
#include "files.h"
#include "plan_file.h"
#include "progress_line.h"
#include "run_record.h"
#include "task.h"
#include "task_record.h"
#include "task_report.h"
#include "task_runner.h"
#include "test_hooks.h"
#include "tile_share.h"
#include "work_folder.h"

namespace {

RunStatus own_path(std::string &self) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return RunStatus::failure("\nCannot find the path of kavelin-dist itself\n");
    path[n] = '\0';
    self = path;
    return {};
}

std::string run_identity() {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    char id[32];
    snprintf(id, sizeof id, "%ld-%08x", static_cast<long>(getpid()), random);
    return id;
}

// What the tasks wrote to their standard error, in task order, on the
// driver's. (A task's own standard error is a file: on a terminal, the
// parts' progress lines would run into each other.)
void forward_task_errors(const std::string &work, const DistPlan &plan) {
    std::string bytes;
    for (size_t p = 0; p < plan.parts.size(); ++p)
        if (read_whole_file(part_stderr_path(work, p), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
    for (size_t m = 0; m < plan.merge_tasks; ++m)
        if (read_whole_file(merge_stderr_path(work, m), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
}

// True when the single run could fail to open a tile file of the prefix's
// folder: the folder does not exist, or a tile name there exists and cannot
// be opened for writing (a folder, a file without write permission). The
// single run fails at the first input that reaches such a tile, after that
// input's progress line; the run is then tiled in one process, as Kavelin
// tiles it, so that its report and its effect are the single run's.
bool tile_may_not_open(const TilingPlan &run) {
    struct stat st;
    const std::string folder = prefix_folder(run.TilePrefix);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    for (const uint32_t key : existing_tiles(&run.pTile, run.tileNames)) {
        const std::string name = run.tileNames.name(key_row(key), key_col(key));
        if (lstat(name.c_str(), &st) != 0) continue;
        if (replaceable_tile(name, st)) continue;
        if (stat(name.c_str(), &st) != 0) continue;  // a link to nothing yet: it is created
        const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return true;
        close(fd);
    }
    return false;
}

}  // namespace

void clean_up(Cleanup &cleanup) {
    if (!cleanup.armed) return;
    cleanup.armed = false;
    fflush(stdout);
    if (cleanup.plan) {
        forward_task_errors(cleanup.work, *cleanup.plan);
        remove_temporary_tiles(cleanup.work, *cleanup.plan);
    }
    if (cleanup.keep_work) {
        release_work_folder(cleanup.work);
        fprintf(stderr, "kavelin-dist: the work folder %s is kept\n", cleanup.work.c_str());
    } else {
        remove_tree(cleanup.work);
    }
}

RunStatus drive(const Options &o, int argc, char **argv, Cleanup &cleanup) {
    const Engine &engine = *o.engine;
    if (const RunStatus s = engine.available(); s.failed()) return s;
    const bool resumed = !o.resume.empty();

    std::vector<std::string> args;
    for (int k = o.kavelin_first; k < argc; ++k) args.push_back(argv[k]);
    std::string work;
    if (resumed) {
        char resolved[PATH_MAX];
        work = realpath(o.resume.c_str(), resolved) != nullptr ? resolved : o.resume;
        std::string cwd;
        const std::vector<std::string> given = args;
        const RunStatus read = read_run_record(work, o.kavelin_first < argc ? &given : nullptr,
                                               cwd, args);
        if (read.failed()) return read;
        // The Kavelin arguments mean what they meant in the driver's folder.
        if (chdir(cwd.c_str()) != 0)
            return RunStatus::failure("\nCannot resume in the run's folder %s: %s\n", cwd.c_str(),
                                      strerror(errno));
    }

    // The plan prints and refuses exactly as Kavelin does.
    std::vector<char *> words{const_cast<char *>("Kavelin")};
    for (std::string &a : args) words.push_back(a.data());
    TilingPlan run;
    if (RunStatus s = plan_tiling_run(static_cast<int>(words.size()), words.data(), run);
        s.failed())
        return s;

    // A tile file that may not open fails the single run part-way; such a
    // run is tiled in this one process, as Kavelin tiles it.
    if (!resumed && tile_may_not_open(run)) {
        return tile_planned_run(run);
    }

    const long cores_online = sysconf(_SC_NPROCESSORS_ONLN);
    const uint32_t cores = cores_online > 0 ? static_cast<uint32_t>(cores_online) : 1;
    std::vector<std::string> names;
    DistPlan plan;
    if (resumed) {
        // The same split of the same survey, or the folder is another run's.
        DistPlan stored;
        if (const RunStatus s = read_plan_file(plan_path(work), stored); s.failed()) return s;
        const RunStatus split = plan_split_run(run, static_cast<uint32_t>(stored.parts.size()), 1,
                                               stored.run_id, names, plan);
        if (split.failed()) return split;
        plan.merge_tasks = stored.merge_tasks;
        plan.keep_part_tiles = stored.keep_part_tiles;
        std::string was;
        std::string now;
        const std::string check = work + "/plan.check";
        const bool same = write_plan_file(check, plan) && read_whole_file(check, now) &&
                          read_whole_file(plan_path(work), was) && now == was;
        unlink(check.c_str());
        if (!same)
            return RunStatus::failure(
                "\nCannot resume: the work folder %s is of another run (its survey or its "
                "split is not this one's)\n",
                work.c_str());
        plan.resumed = true;
    } else {
        const uint32_t parts_wanted =
            o.parts > 0 ? o.parts : std::min<uint32_t>(cores, 65535);
        const std::string run_id = run_identity();
        const RunStatus split = plan_split_run(run, parts_wanted, 1, run_id, names, plan);
        if (split.failed()) return split;
        plan.merge_tasks =
            o.merge_tasks > 0 ? o.merge_tasks : static_cast<uint32_t>(plan.parts.size());
        plan.keep_part_tiles = o.keep_work;
    }
    fclose(run.fp_a);

    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return RunStatus::failure("\nCannot find the current folder: %s\n", strerror(errno));
    if (resumed) {
        // The folder is this run's again before the dead runs are looked at.
        claim_work_folder(work);
        remove_dead_runs(run.TilePrefix);
    } else {
        // The work folder; what killed runs on this prefix left goes first.
        remove_dead_runs(run.TilePrefix);
        work = o.work.empty() ? run.TilePrefix + "kavelin-dist-" + plan.run_id : o.work;
        if (mkdir(work.c_str(), 0777) != 0)
            return RunStatus::failure("\nCannot create the work folder %s: %s\n", work.c_str(),
                                      strerror(errno));
        claim_work_folder(work);
        char resolved[PATH_MAX];
        if (realpath(work.c_str(), resolved) == nullptr) {
            rmdir(work.c_str());
            return RunStatus::failure("\nCannot find the work folder %s: %s\n", work.c_str(),
                                      strerror(errno));
        }
        work = resolved;
    }
    cleanup.work = work;
    cleanup.keep_work = o.keep_work;
    cleanup.armed = true;
    std::string failed;
    if (!resumed && !write_work_folder(work, plan, names, failed))
        return RunStatus::failure("\nCannot write %s in the work folder: %s\n", failed.c_str(),
                                  strerror(errno));
    if (!resumed && !write_run_record(work, cwd, args))
        return RunStatus::failure("\nCannot write %s in the work folder: %s\n",
                                  run_record_path(work).c_str(), strerror(errno));

    // The stages.
    std::string self;
    if (const RunStatus s = own_path(self); s.failed()) return s;
    Stage parts{"parts", {}};
    for (size_t p = 0; p < plan.parts.size(); ++p)
        parts.tasks.push_back({task_command(self, work, "part", static_cast<uint32_t>(p)), cwd,
                               part_stdout_path(work, p), part_stderr_path(work, p)});
    Stage merge{"merge", {}};
    for (uint32_t m = 0; m < plan.merge_tasks; ++m)
        merge.tasks.push_back({task_command(self, work, "merge", m), cwd, merge_stdout_path(work, m),
                               merge_stderr_path(work, m)});

    // A resumed run runs the tasks whose records do not hold; once every
    // merge task's does, the parts are needed no more.
    std::vector<bool> part_done(parts.tasks.size(), false);
    std::vector<bool> merge_done(merge.tasks.size(), false);
    if (resumed) {
        end_earlier_jobs(work);
        bool all_merged = true;
        for (size_t m = 0; m < merge.tasks.size(); ++m) {
            merge_done[m] = task_record_matches(merge_folder(work, m), merge.tasks[m].argv);
            all_merged = all_merged && merge_done[m];
        }
        // The parts' tile files that finished merge tasks have used up.
        std::set<std::string> used;
        if (!all_merged && !plan.keep_part_tiles) {
            std::vector<PartTile> tiles;
            std::vector<TileNames> part_names;
            for (size_t p = 0; p < parts.tasks.size(); ++p)
                part_names.push_back(part_tile_names(work, p, plan.grid));
            for (size_t m = 0; m < merge.tasks.size(); ++m) {
                if (!merge_done[m] || !read_tile_counts(merge_result_path(work, m), plan.grid, tiles))
                    continue;
                for (const PartTile &t : tiles)
                    if (t.nPts > 0)
                        for (const TileNames &n : part_names)
                            used.insert(n.name(key_row(t.key), key_col(t.key)));
            }
        }
        for (size_t p = 0; p < parts.tasks.size(); ++p)
            part_done[p] = all_merged ||
                           task_record_matches(part_folder(work, p), parts.tasks[p].argv, &used);
    }
    Stage parts_left{"parts", {}};
    Stage merge_left{"merge", {}};
    std::vector<size_t> parts_at;
    std::vector<size_t> merge_at;
    for (size_t p = 0; p < parts.tasks.size(); ++p)
        if (!part_done[p]) {
            parts_left.tasks.push_back(parts.tasks[p]);
            parts_at.push_back(p);
        }
    for (size_t m = 0; m < merge.tasks.size(); ++m)
        if (!merge_done[m]) {
            merge_left.tasks.push_back(merge.tasks[m]);
            merge_at.push_back(m);
        }

    RunnerOptions ro;
    ro.reverse = test_reverse_order();
    ro.max_parallel = cores;
    ro.sbatch_args = o.sbatch_args;
    ro.work = work;
    ro.retries = o.retries;
    // A task's folder holds its standard output, and its record once it has finished.
    ro.finished = [](const Task &t) {
        return task_record_matches(t.stdout_path.substr(0, t.stdout_path.rfind('/')), t.argv);
    };
    bool parts_printed = false;
    auto print_parts = [&] {
        if (parts_printed) return;
        parts_printed = true;
        const ProgressHidden hidden;
        for (size_t p = 0; p < plan.parts.size(); ++p) print_file(part_stdout_path(work, p));
        fflush(stdout);
    };
    cleanup.plan = plan;
    fflush(stdout);
    // Tasks run by the local engine end with this driver.
    setenv("KAVELIN_DIST_DRIVER", std::to_string(getpid()).c_str(), 1);
    progress_start(work, parts.tasks.size(), merge.tasks.size());
    const StagesRun ran = run_stages(engine, ro, {parts_left, merge_left}, [&](size_t stage) {
        if (stage == 0) print_parts();
    });
    const bool ok = ran.ok;
    const std::vector<std::vector<TaskResult>> &left = ran.outcomes;
    const int interrupted = ran.interrupted;
    const std::string &engine_error = ran.engine_error;
    progress_stop();
    // The outcomes of every task, those done before as succeeded.
    std::vector<std::vector<TaskResult>> outcomes(2);
    outcomes[0].resize(parts.tasks.size());
    outcomes[1].resize(merge.tasks.size());
    for (size_t p = 0; p < parts.tasks.size(); ++p)
        if (part_done[p]) outcomes[0][p].outcome = TaskOutcome::succeeded;
    for (size_t m = 0; m < merge.tasks.size(); ++m)
        if (merge_done[m]) outcomes[1][m].outcome = TaskOutcome::succeeded;
    for (size_t k = 0; k < parts_at.size(); ++k) outcomes[0][parts_at[k]] = left[0][k];
    for (size_t k = 0; k < merge_at.size(); ++k) outcomes[1][merge_at[k]] = left[1][k];

    if (interrupted != 0) return stopped_by(interrupted);
    if (!ok && !any_ended_badly(outcomes))
        return RunStatus::failure("\nThe %s engine failed: %s; the tile files are as they were\n",
                                  engine.name(),
                                  engine_error.empty() ? "no task failed" : engine_error.c_str());
    if (!ok) {
        // A run that lost a node more often than it may retry keeps what it
        // has done, for a --resume once the cluster is well again.
        for (const auto &stage : outcomes)
            for (const TaskResult &t : stage)
                if (lost_with_node(t)) cleanup.keep_work = true;
        bool parts_ok = true;
        for (const TaskResult &t : outcomes[0])
            parts_ok = parts_ok && t.outcome == TaskOutcome::succeeded;
        if (!parts_ok) {
            std::vector<TaskResult> part_outcomes = outcomes[0];
            const RunStatus found = find_first_part_failure(engine, ro, parts, part_outcomes);
            if (found.failed()) return found;
            report_part_failure(work, plan, part_outcomes);
        } else {
            print_parts();
            report_merge_failure(work, plan, outcomes[1]);
        }
        return RunStatus::stopped();
    }
    print_parts();

    if (const RunStatus s = commit_merged_tiles(work, plan); s.failed()) return s;
    return finish_tiling_run(run);
}
