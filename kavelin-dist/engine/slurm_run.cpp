// The Slurm engine's run: every stage one job array, a stage after the first depending on
// the one before it (with retries: submitted once the one before it has succeeded), the
// queue polled with squeue until all tasks have ended, and every job cancelled at the first
// failure or a stop.
#include "engine/slurm_run.h"

#include <chrono>
#include <utility>

#include "engine/paths.h"
#include "engine/process.h"
#include "engine/results.h"
#include "engine/slurm_files.h"

namespace kavelin_dist {

namespace detail {

SlurmRun::SlurmRun(const std::vector<Stage> &given, const SlurmOptions &opts, std::string cwd_,
                   std::string work_)
    : stages(given),
      options(opts),
      cwd(std::move(cwd_)),
      work(std::move(work_)),
      result(empty_result(given)),
      stage_dirs(given.size()),
      element(given.size()),
      misses(given.size()) {
    for (std::size_t s = 0; s < given.size(); ++s) misses[s].assign(given[s].tasks.size(), 0);
}

void begin_ending(SlurmRun &run) {
    if (run.ending) return;
    run.ending = true;
    run.cancelled = cancel_jobs(run.jobs);
}

}  // namespace detail

namespace {

using detail::SlurmRun;
using Clock = std::chrono::steady_clock;

// Refused when the run cannot begin: the stages, the sbatch words, the work folder.
RunStatus check_run(const std::vector<Stage> &stages, const SlurmOptions &options,
                    const std::string &work) {
    if (const RunStatus s = detail::check_stages(stages); s.failed()) return s;
    if (const RunStatus s = check_sbatch_args(options.sbatch_args); s.failed()) return s;
    if (options.work_dir.empty()) return RunStatus::failure("the Slurm engine needs a work folder");
    return detail::check_folder("work folder", work);
}

// Writes stage s's folder and submits it as one job array, after the job `after` when there
// is one. When that fails, every task of the stage was not started, the stage is the run's
// failure, and the run begins to end.
bool submit_stage(SlurmRun &run, std::size_t s, const std::string &after) {
    const Stage &stage = run.stages[s];
    run.stage_dirs[s] = run.work + "/" + stage.name;
    std::string id;
    RunStatus submitted = detail::write_stage(stage, run.stage_dirs[s], run.cwd);
    if (!submitted.failed())
        submitted =
            detail::submit_jobs({stage, run.stage_dirs[s], run.cwd, run.options}, after, -1, id);
    if (submitted.failed()) {
        for (TaskResult &t : run.result.stages[s].tasks) {
            t.outcome = TaskOutcome::not_started;
            t.detail = submitted.message();
        }
        run.result.failed_stage = static_cast<int>(s);
        run.result.failed_task = -1;
        run.result.status = submitted;
        detail::begin_ending(run);
        return false;
    }
    run.result.stages[s].job_id = id;
    run.jobs.push_back({static_cast<int>(s), id});
    for (std::size_t k = 0; k < stage.tasks.size(); ++k)
        run.element[s].push_back(id + "_" + std::to_string(k));
    return true;
}

// A stop asked for ends the run: its jobs are cancelled. True when one is.
bool stop_when_asked(SlurmRun &run) {
    if (run.ending) return false;
    const int stop = detail::stop_asked(run.options.stop_requested);
    if (stop == 0) return false;
    run.result.stop_signal = stop;
    detail::begin_ending(run);
    return true;
}

// Submits the stages not submitted yet, each after the one before it: all of them, or
// (with retries) the next one only. A stage without tasks is passed over; a stop request
// ends the run instead.
void submit_next_stages(SlurmRun &run, bool all) {
    std::string after;
    while (run.next_stage < run.stages.size() && !run.ending) {
        if (stop_when_asked(run)) break;
        const std::size_t s = run.next_stage++;
        if (run.stages[s].tasks.empty()) continue;
        if (!submit_stage(run, s, after)) break;
        after = run.result.stages[s].job_id;
        if (!all) break;
    }
}

// Whether every task of stage s has succeeded.
bool stage_succeeded(const SlurmRun &run, std::size_t s) {
    for (const TaskResult &t : run.result.stages[s].tasks)
        if (t.outcome != TaskOutcome::succeeded) return false;
    return true;
}

// With retries, once every submitted task has ended: submits the next stage when the last
// one submitted has succeeded. True when there is a stage to wait for now.
bool submit_when_done(SlurmRun &run) {
    if (run.ending || run.next_stage >= run.stages.size()) return false;
    std::size_t last = run.next_stage;
    while (last > 0 && run.element[last - 1].empty()) --last;
    if (last != 0 && !stage_succeeded(run, last - 1)) return false;
    submit_next_stages(run, false);
    return !run.ending;
}

// How long the run has waited for what it waits for: a controller that does not answer,
// the jobs' end after the cancel.
struct Waits {
    bool queue_trouble = false;
    Clock::time_point queue_trouble_since{};
    bool was_ending = false;
    Clock::time_point ending_since = Clock::now();
};

// A look at the queue that failed: a controller that is busy or restarting answers again
// soon; one that stays away for a minute ends the run (true).
bool queue_gone(SlurmRun &run, Waits &waits) {
    if (!waits.queue_trouble) {
        waits.queue_trouble = true;
        waits.queue_trouble_since = Clock::now();
    }
    if (Clock::now() - waits.queue_trouble_since <= std::chrono::seconds(60)) return false;
    if (!run.ending) detail::begin_ending(run);
    return true;
}

// Polls the queue until every task of the submitted stages has ended, submitting the later
// stages (with retries) and the lost tasks again as it goes. Fails with what kept it from
// seeing the end: a controller that stayed away for a minute, jobs that did not end after
// scancel.
RunStatus follow_run(SlurmRun &run) {
    Waits waits;
    waits.was_ending = run.ending;
    while (!run.jobs.empty()) {
        stop_when_asked(run);
        if (run.ending && !waits.was_ending) {
            waits.was_ending = true;
            waits.ending_since = Clock::now();
        }
        std::map<std::string, detail::QueueEntry> entries;
        if (const RunStatus looked = detail::read_queue(run.jobs, entries); looked.failed()) {
            if (queue_gone(run, waits)) return looked;
            detail::pause_ms(run.options.poll_ms);
            continue;
        }
        waits.queue_trouble = false;

        std::vector<std::pair<int, int>> failures;
        bool all_ended = detail::follow_tasks(run, entries, failures);
        if (!run.ending) detail::note_failures(run, failures);
        if (all_ended && submit_when_done(run)) all_ended = false;
        if (all_ended) break;
        if (run.ending &&
            Clock::now() - waits.ending_since > std::chrono::seconds(run.options.cancel_wait_s))
            return RunStatus::failure("jobs still not ended %u s after scancel",
                                      run.options.cancel_wait_s);
        detail::pause_ms(run.options.poll_ms);
    }
    return {};
}

// Collects the outcomes: the stages never submitted (with retries, after a failure or a
// stop) were stopped by the engine; the status gathers what went wrong besides the tasks.
RunResult collect_outcomes(SlurmRun &run, const RunStatus &trouble) {
    RunResult &result = run.result;
    if (run.ending && run.options.retries > 0)
        for (std::size_t s = 0; s < run.stages.size(); ++s)
            if (run.element[s].empty() && result.failed_stage != static_cast<int>(s))
                for (TaskResult &t : result.stages[s].tasks)
                    if (t.outcome == TaskOutcome::not_run) t.outcome = TaskOutcome::stopped;
    detail::settle_result(result, trouble);
    if (run.cancelled.failed())
        result.status = detail::with_more(result.status, run.cancelled.message());
    if (trouble.failed() && result.status.message().find(trouble.message()) == std::string::npos)
        result.status = detail::with_more(result.status, trouble.message());
    return std::move(result);
}

}  // namespace

RunResult run_slurm(const std::vector<Stage> &stages, const SlurmOptions &options) {
    const std::string cwd = detail::current_dir();
    const std::string work = detail::absolute_path(options.work_dir, cwd);
    if (const RunStatus refused = check_run(stages, options, work); refused.failed()) {
        RunResult result = detail::empty_result(stages);
        result.status = refused;
        return result;
    }
    SlurmRun run(stages, options, cwd, work);
    // Every stage at once, each after the one before it; with retries, the first only, and
    // each next one once the one before it has succeeded.
    submit_next_stages(run, options.retries == 0);
    const RunStatus trouble = follow_run(run);
    return collect_outcomes(run, trouble);
}

}  // namespace kavelin_dist
