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
#include "base/base.h"
#include "driver/driver.h"
#include "driver/progress_line.h"
#include "driver/task_report.h"
#include "driver/task_runner.h"
#include "driver/test_order.h"
#include "merge/commit.h"
#include "tasks/dead_runs.h"
#include "tasks/files.h"
#include "tasks/plan_file.h"
#include "tasks/run_record.h"
#include "tasks/task.h"
#include "tasks/task_record.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

namespace {

std::string run_identity() {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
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

// True when a name that exists cannot be opened for writing.
bool cannot_open(const std::string &name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return false;
    if (replaceable_tile(name, st)) return false;
    if (stat(name.c_str(), &st) != 0) return false;  // a link to nothing yet: it is created
    const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    close(fd);
    return false;
}

// True when the single run could fail to open a tile file of the prefix's
// folder: the folder does not exist, or a tile name there exists and cannot
// be opened for writing (a folder, a file without write permission); or
// the overview of -s, which it creates during the distribution. The single
// run fails at the first input that reaches such a tile (or whose records
// the overview takes), after that input's progress line; the run is then
// tiled in one process, as Kavelin tiles it, so that its report and its
// effect are the single run's.
bool tile_may_not_open(const TilingPlan &run) {
    struct stat st;
    const std::string folder = prefix_folder(run.TilePrefix);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    for (const uint32_t key : existing_tiles(&run.pTile, run.tileNames)) {
        if (cannot_open(run.tileNames.name(key_row(key), key_col(key)))) return true;
    }
    return !run.index_crs.dataset.empty() && cannot_open(overview_file_name(run.TilePrefix));
}

// A split run as the driver settles it, step by step.
struct SplitRun {
    bool resumed = false;
    std::string work;               // the work folder; absolute once it is this run's
    std::vector<std::string> args;  // the Kavelin arguments
    std::string cwd;                // the driver's folder, where they mean what they say
    TilingPlan run;                 // the single run's plan
    DistPlan plan;
    Stage parts{"parts", {}};
    Stage merge{"merge", {}};
    std::vector<bool> part_done;  // the tasks that a resumed run finds done
    std::vector<bool> merge_done;
};

// A resumed run's work folder and Kavelin arguments, from its run file; the
// driver goes to the run's folder, where the arguments mean what they meant.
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

// The single run's plan, which prints and refuses exactly as Kavelin does.
RunStatus plan_single_run(SplitRun &r) {
    std::vector<char *> words{const_cast<char *>("Kavelin")};
    for (std::string &a : r.args) words.push_back(a.data());
    return plan_tiling_run(static_cast<int>(words.size()), words.data(), r.run);
}

uint32_t online_cores() {
    const long cores_online = sysconf(_SC_NPROCESSORS_ONLN);
    return cores_online > 0 ? static_cast<uint32_t>(cores_online) : 1;
}

// A resumed run's split: the same split of the same survey as the work
// folder's plan, or the folder is another run's.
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

// A new run's split: the parts and merge tasks asked for, by default as many
// parts as cores and as many merge tasks as parts.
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

// The work folder, this run's: a resumed run's is claimed again before the
// dead runs are looked at; a new one is made once what killed runs on this
// prefix left has gone.
RunStatus take_work_folder(const Options &o, SplitRun &r) {
    if (r.resumed) {
        claim_work_folder(r.work);
        remove_dead_runs(r.run.TilePrefix, r.work);
        return {};
    }
    remove_dead_runs(r.run.TilePrefix);
    r.work = o.work.empty() ? r.run.TilePrefix + "kavelin-dist-" + r.plan.run_id : o.work;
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

// A new work folder's folders and lists for the tasks, its plan file and its
// run file.
RunStatus write_new_work_folder(const SplitRun &r) {
    if (const RunStatus s = write_work_folder(r.work, r.plan, r.run.inputs); s.failed()) return s;
    return write_run_record(r.work, r.cwd, r.args);
}

// The stages: a part for each slice of the list, then the merge tasks, none
// of them done yet. Fails when this program's own path cannot be found.
RunStatus make_stages(SplitRun &r) {
    const std::string self = program_path();
    if (self.empty()) return RunStatus::failure("\nCannot find the path of kavelin-dist itself\n");
    for (size_t p = 0; p < r.plan.parts.size(); ++p)
        r.parts.tasks.push_back({task_command(self, r.work, "part", static_cast<uint32_t>(p)),
                                 r.cwd, part_stdout_path(r.work, p), part_stderr_path(r.work, p)});
    for (uint32_t m = 0; m < r.plan.merge_tasks; ++m)
        r.merge.tasks.push_back({task_command(self, r.work, "merge", m), r.cwd,
                                 merge_stdout_path(r.work, m), merge_stderr_path(r.work, m)});
    r.part_done.assign(r.parts.tasks.size(), false);
    r.merge_done.assign(r.merge.tasks.size(), false);
    return {};
}

// The parts' tile files that the finished merge tasks of a resumed run have
// used up.
std::set<std::string> used_part_tiles(const SplitRun &r) {
    std::set<std::string> used;
    std::vector<PartTile> tiles;
    std::vector<TileNames> part_names;
    for (size_t p = 0; p < r.parts.tasks.size(); ++p)
        part_names.push_back(part_tile_names(r.work, p, r.plan.grid));
    for (size_t m = 0; m < r.merge.tasks.size(); ++m) {
        if (!r.merge_done[m] || !read_tile_counts(merge_result_path(r.work, m), r.plan.grid, tiles))
            continue;
        for (const PartTile &t : tiles)
            if (t.nPts > 0)
                for (const TileNames &n : part_names)
                    used.insert(n.name(key_row(t.key), key_col(t.key)));
    }
    return used;
}

// A resumed run runs the tasks whose records do not hold, once the jobs of
// the driver before it have ended; once every merge task's record holds, the
// parts are needed no more.
void find_done_tasks(SplitRun &r) {
    end_earlier_tasks(r.work);
    bool all_merged = true;
    for (size_t m = 0; m < r.merge.tasks.size(); ++m) {
        r.merge_done[m] = task_record_matches(merge_folder(r.work, m), r.merge.tasks[m].argv);
        all_merged = all_merged && r.merge_done[m];
    }
    std::set<std::string> used;
    if (!all_merged && !r.plan.keep_part_tiles) used = used_part_tiles(r);
    for (size_t p = 0; p < r.parts.tasks.size(); ++p)
        r.part_done[p] =
            all_merged || task_record_matches(part_folder(r.work, p), r.parts.tasks[p].argv, &used);
}

RunnerOptions runner_options(const Options &o, uint32_t cores, const std::string &work) {
    RunnerOptions ro;
    ro.max_parallel = cores;
    ro.sbatch_args = o.sbatch_args;
    ro.work = work;
    ro.retries = o.retries;
    // A task's folder holds its standard output, and its record once it has finished.
    ro.finished = [](const Task &t) {
        return task_record_matches(t.stdout_path.substr(0, t.stdout_path.rfind('/')), t.argv);
    };
    // A stop signal that kavelin-dist catches stops the tasks.
    ro.stop_requested = stop_signal_caught;
    return ro;
}

// The parts' report, the single run's report of the inputs: printed once, as
// soon as the parts are done or at the run's end, with the live line (if
// any) off the terminal meanwhile.
class PartsReport {
  public:
    PartsReport(const std::string &work, size_t parts) : work_(work), parts_(parts) {}
    void print(ProgressLine *line = nullptr) {
        if (printed_) return;
        printed_ = true;
        const ProgressLine::Hidden hidden(line);
        for (size_t p = 0; p < parts_; ++p) print_file(part_stdout_path(work_, p));
        fflush(stdout);
    }

  private:
    std::string work_;
    size_t parts_;
    bool printed_ = false;
};

// The tasks of `all` that are not done, and where each stands in `all`.
Stage tasks_left(const Stage &all, const std::vector<bool> &done, std::vector<size_t> &at) {
    Stage left{all.name, {}};
    for (size_t k = 0; k < all.tasks.size(); ++k)
        if (!done[k]) {
            left.tasks.push_back(all.tasks[k]);
            at.push_back(k);
        }
    return left;
}

// The live line of the run: its retries shown on an engine that retries
// tasks, when the run lets it.
ProgressLine::Run line_of(const Engine &engine, const RunnerOptions &ro, const SplitRun &r) {
    ProgressLine::Run line{r.work, r.part_done, r.merge_done, {}};
    if (engine.retries_tasks() && ro.retries > 0)
        line.retries = [&engine, work = r.work] { return engine.retries_so_far(work); };
    return line;
}

// Runs the tasks that are not done, with the live line on a terminal. How
// every task ended comes back, those done before as succeeded.
StagesRun run_tasks(const Engine &engine, const RunnerOptions &ro, const SplitRun &r,
                    PartsReport &report) {
    std::vector<size_t> parts_at;
    std::vector<size_t> merge_at;
    const Stage parts_left = tasks_left(r.parts, r.part_done, parts_at);
    const Stage merge_left = tasks_left(r.merge, r.merge_done, merge_at);
    fflush(stdout);
    // Tasks run by the local engine end with this driver; Slurm's run on.
    if (engine.runs_children())
        setenv("KAVELIN_DIST_DRIVER", std::to_string(getpid()).c_str(), 1);
    else
        unsetenv("KAVELIN_DIST_DRIVER");
    ProgressLine line(line_of(engine, ro, r));
    RunnerOptions with_line = ro;
    with_line.task_ended = [&](size_t stage, size_t task, const TaskResult &result) {
        if (result.outcome == TaskOutcome::succeeded)
            line.task_done(stage, (stage == 0 ? parts_at : merge_at)[task]);
    };
    StagesRun ran = run_stages(engine, with_line, {parts_left, merge_left}, [&](size_t stage) {
        if (stage == 0) report.print(&line);
    });
    line.stop();
    std::vector<std::vector<TaskResult>> outcomes(2);
    outcomes[0].resize(r.parts.tasks.size());
    outcomes[1].resize(r.merge.tasks.size());
    for (size_t p = 0; p < r.parts.tasks.size(); ++p)
        if (r.part_done[p]) outcomes[0][p].outcome = TaskOutcome::succeeded;
    for (size_t m = 0; m < r.merge.tasks.size(); ++m)
        if (r.merge_done[m]) outcomes[1][m].outcome = TaskOutcome::succeeded;
    for (size_t k = 0; k < parts_at.size(); ++k) outcomes[0][parts_at[k]] = ran.outcomes[0][k];
    for (size_t k = 0; k < merge_at.size(); ++k) outcomes[1][merge_at[k]] = ran.outcomes[1][k];
    ran.outcomes = std::move(outcomes);
    return ran;
}

// The end of a run whose tasks did not all succeed: the stop that cut it
// short, the engine's failure, or the report of the first task that failed as
// the single run reports its failure.
RunStatus report_failed_run(const Engine &engine, const RunnerOptions &ro, const SplitRun &r,
                            const StagesRun &ran, PartsReport &report, Cleanup &cleanup) {
    const std::vector<std::vector<TaskResult>> &outcomes = ran.outcomes;
    if (!any_ended_badly(outcomes))
        return RunStatus::failure(
            "\nThe %s engine failed: %s; the tile files are as they were\n", engine.name(),
            ran.engine_error.empty() ? "no task failed" : ran.engine_error.c_str());
    // A run that lost a node more often than it may retry keeps what it has
    // done, for a --resume once the cluster is well again.
    for (const auto &stage : outcomes)
        for (const TaskResult &t : stage)
            if (lost_with_node(t)) cleanup.keep_work = true;
    bool parts_ok = true;
    for (const TaskResult &t : outcomes[0])
        parts_ok = parts_ok && t.outcome == TaskOutcome::succeeded;
    if (!parts_ok) {
        std::vector<TaskResult> part_outcomes = outcomes[0];
        const RunStatus found =
            find_first_part_failure(engine, ro, r.parts, r.run.TilePrefix, part_outcomes);
        if (found.failed()) return found;
        report_part_failure(r.work, r.plan, part_outcomes);
    } else {
        report.print();
        report_merge_failure(r.work, r.plan, outcomes[1]);
    }
    return RunStatus::stopped();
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
        remove_work_folder(cleanup.work);
    }
}

RunStatus drive(const Options &o, int argc, char **argv, Cleanup &cleanup) {
    const TestOrder order(*o.engine);
    const Engine &engine = order.engine();
    if (const RunStatus s = engine.available(); s.failed()) return s;
    SplitRun r;
    r.resumed = !o.resume.empty();
    for (int k = o.kavelin_first; k < argc; ++k) r.args.push_back(argv[k]);
    if (r.resumed) {
        if (const RunStatus s = enter_resumed_run(o, argc, r); s.failed()) return s;
    }
    if (const RunStatus s = plan_single_run(r); s.failed()) return s;
    // The prefix's lock, taken by the plan, is held to the end of the cleanup.
    cleanup.lock = std::move(r.run.lock);
    // A tile file that may not open fails the single run part-way; such a
    // run is tiled in this one process, as Kavelin tiles it.
    if (!r.resumed && tile_may_not_open(r.run)) return tile_planned_run(r.run);

    const uint32_t cores = online_cores();
    if (const RunStatus s = r.resumed ? split_as_before(r) : split_anew(o, cores, r); s.failed())
        return s;
    if (const RunStatus s = find_current_folder(r.cwd); s.failed()) return s;
    if (const RunStatus s = take_work_folder(o, r); s.failed()) return s;
    cleanup.work = r.work;
    cleanup.keep_work = o.keep_work;
    cleanup.armed = true;
    if (!r.resumed) {
        if (const RunStatus s = write_new_work_folder(r); s.failed()) return s;
    }

    // A stop signal caught before the tasks start ends the run here.
    if (const RunStatus s = stop_point(r.run.TilePrefix); s.failed()) return s;
    if (const RunStatus s = make_stages(r); s.failed()) return s;
    if (r.resumed) find_done_tasks(r);
    const RunnerOptions ro = runner_options(o, cores, r.work);
    cleanup.plan = r.plan;
    PartsReport report(r.work, r.plan.parts.size());
    const StagesRun ran = run_tasks(engine, ro, r, report);
    // A stop signal (the engine's handler or the driver's caught it) ends the
    // run with the single run's message and status; the tile files are as
    // they were.
    const int interrupted = ran.interrupted != 0 ? ran.interrupted : stop_signal_caught();
    if (interrupted != 0) return stop_status(interrupted, r.run.TilePrefix);
    if (!ran.ok) return report_failed_run(engine, ro, r, ran, report, cleanup);
    report.print();

    // Once the renames begin, the commit is carried through; a stop signal
    // then ends the run at the index's next file.
    if (const RunStatus s = stop_point(r.run.TilePrefix); s.failed()) return s;
    TileInfoMap tiles;
    initializeTileStructure(tiles);
    if (const RunStatus s = commit_merged_tiles(r.work, r.plan, tiles); s.failed()) return s;
    bool overview = false;
    if (const RunStatus s = commit_overview(r.work, r.plan, overview); s.failed()) return s;
    return finish_tiling_run(r.run, tiles, overview);
}
