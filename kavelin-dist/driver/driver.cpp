// The driver of a split run: the single run's plan, the split and the work
// folder, the tasks run by the engine with the live line on a terminal, then
// the report of a failure, or the commit and the single run's end.
#include "driver/driver.h"

#include <utility>

#include "Kavelin.h"
#include "driver/run_tasks.h"
#include "driver/split_run.h"
#include "driver/stages.h"
#include "driver/task_report.h"
#include "driver/test_order.h"
#include "driver/unopenable_tiles.h"
#include "merge/commit.h"
#include "merge/overview_join.h"

namespace {

// The run's end once every task has succeeded: the merged tiles put in place,
// the overview joined, and the single run's end (the index of -s, the report).
// Once the renames begin, the commit is carried through; a stop signal then
// ends the run at the index's next file.
RunStatus commit_run(const SplitRun &r) {
    if (const RunStatus s = stop_point(r.run.options.prefix); s.failed()) return s;
    TileInfoMap tiles;
    if (const RunStatus s = commit_merged_tiles(r.work, r.plan, tiles); s.failed()) return s;
    bool overview = false;
    if (const RunStatus s = commit_overview(r.work, r.plan, overview); s.failed()) return s;
    return finish_tiling_run(r.run, tiles, overview);
}

// No task of the run began: every one of every stage was never started.
bool no_task_began(const StagesRun &ran) {
    for (const std::vector<TaskResult> &stage : ran.outcomes)
        for (const TaskResult &t : stage)
            if (t.outcome != TaskOutcome::not_run) return false;
    return true;
}

}  // namespace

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

    const uint32_t cores = usable_cores();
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

    // A stop signal caught before the tasks start ends the run here, having
    // changed nothing.
    if (const int stop = stop_signal_caught(); stop != 0)
        return unchanged_stop_status(stop, r.run.options.prefix);
    if (const RunStatus s = make_stages(r); s.failed()) return s;
    if (r.resumed) find_done_tasks(r);
    const RunnerOptions ro = runner_options(o, cores, r.work);
    cleanup.plan = r.plan;
    PartsReport report(r.work, r.plan.parts.size());
    const StagesRun ran = run_tasks(engine, ro, r, report);
    // A stop signal caught while the tasks ran (the engine stopped them) or
    // since ends the run with the single run's message and status; the tile
    // files are as they were.
    const int interrupted = ran.interrupted != 0 ? ran.interrupted : stop_signal_caught();
    if (interrupted != 0 && no_task_began(ran))
        return unchanged_stop_status(interrupted, r.run.options.prefix);
    if (interrupted != 0) return stop_status(interrupted, r.run.options.prefix);
    if (ran.status.failed()) return report_failed_run(engine, ro, r, ran, report, cleanup);
    report.print();
    return commit_run(r);
}
