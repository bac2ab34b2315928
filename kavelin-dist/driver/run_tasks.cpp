// The tasks run on the engine: the tasks not done, the live line while they
// run, the parts' report once they are done, and every task's end.
#include "driver/run_tasks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "driver/task_report.h"
#include "tasks/task_record.h"
#include "tasks/work_folder.h"

namespace {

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
    ProgressLine::Run line{r.work, r.part_done, r.merge_done, {}, {}, r.plan.survey.total_points};
    for (const ListSlice &slice : r.plan.parts) line.part_points.push_back(slice.points);
    if (engine.retries_tasks() && ro.retries > 0)
        line.retries = [&engine, work = r.work] { return engine.retries_so_far(work); };
    return line;
}

}  // namespace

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

void PartsReport::print(ProgressLine *line) {
    if (printed_) return;
    printed_ = true;
    const ProgressLine::Hidden hidden(line);
    for (size_t p = 0; p < parts_; ++p) print_file(part_stdout_path(work_, p));
    fflush(stdout);
}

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
