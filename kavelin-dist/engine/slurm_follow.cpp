// Following the Slurm engine's tasks: at each look at the queue, what it (or, once the
// controller has forgotten a job, the task's recorded status) says of every task not ended
// yet, a lost node's task submitted again, and the failures of the look.
#include <cstddef>
#include <string>

#include "engine/results.h"
#include "engine/slurm_files.h"
#include "engine/slurm_run.h"
#include "engine/slurm_states.h"

namespace kavelin_dist::detail {

namespace {

// "Slurm job 17_2": the element that runs task k of stage s now.
std::string job_words(const SlurmRun &run, std::size_t s, std::size_t k) {
    return "Slurm job " + run.element[s][k];
}

// Submits task k of stage s again, alone, as a job of its own on whichever node is free,
// and follows that job from now on.
RunStatus submit_task_again(SlurmRun &run, std::size_t s, std::size_t k) {
    forget_status(run.stage_dirs[s], k);
    std::string again;
    const Submission what{run.stages[s], run.stage_dirs[s], run.cwd, run.options};
    if (const RunStatus sub = submit_jobs(what, "", static_cast<int>(k), again); sub.failed())
        return sub;
    ++run.result.stages[s].tasks[k].retries;
    run.element[s][k] = again + "_" + std::to_string(k);
    run.jobs.push_back({static_cast<int>(s), again});
    return {};
}

// A task whose job ended because of its node or a preemption, while the run goes on: taken
// as succeeded (`finished`) when it had finished all the same; else submitted again while it
// has retries left. False when it runs again; else its outcome and detail now.
bool retry_lost_task(SlurmRun &run, std::size_t s, std::size_t k, TaskOutcome &outcome,
                     std::string &detail, bool &finished) {
    const SlurmOptions &options = run.options;
    if (options.retries > 0 && options.finished && options.finished(s, k)) {
        // Its node went after the task's end: nothing to run again.
        outcome = TaskOutcome::succeeded;
        finished = true;
        return true;
    }
    if (run.result.stages[s].tasks[k].retries >= options.retries) return true;
    const RunStatus again = submit_task_again(run, s, k);
    if (!again.failed()) return false;
    outcome = TaskOutcome::not_started;
    detail += "; submitting it again failed: " + again.message();
    return true;
}

// A task the queue shows: false while it has not ended (or runs again after a lost node);
// else its outcome and detail.
bool read_entry(SlurmRun &run, std::size_t s, std::size_t k, const QueueEntry &entry,
                TaskOutcome &outcome, std::string &detail) {
    TaskResult &t = run.result.stages[s].tasks[k];
    run.misses[s][k] = 0;
    if (!entry.nodes.empty() && entry.nodes != "(null)") t.node = entry.nodes;
    outcome = outcome_of(entry);
    if (outcome == TaskOutcome::not_run) return false;
    detail = job_words(run, s, k) + " " + entry.state;
    if (entry.reason != "None" && !entry.reason.empty()) detail += ", " + entry.reason;
    bool finished = false;
    if (retryable_state(entry.state) && !run.ending &&
        !retry_lost_task(run, s, k, outcome, detail, finished))
        return false;
    if (finished) {
        t.exit_status = 0;
    } else if (outcome == TaskOutcome::succeeded) {
        t.exit_status = exit_status_of(recorded_status(run.stage_dirs[s], k), entry.exit_code);
    } else if (outcome == TaskOutcome::failed) {
        set_failed_end(t, recorded_status(run.stage_dirs[s], k), entry.exit_code, detail);
        outcome = t.outcome;
        detail = t.detail;
    }
    if (retryable_state(entry.state) && !t.node.empty()) detail += ", node " + t.node;
    if (t.retries > 0 && outcome != TaskOutcome::succeeded)
        detail += ", after " + std::to_string(t.retries) + (t.retries == 1 ? " retry" : " retries");
    return true;
}

// A task the queue does not show: forgotten after its end (then its status file tells how
// it ended) or not yet visible; a task missing from three looks in a row is lost. False
// while it may still appear.
bool read_missing(SlurmRun &run, std::size_t s, std::size_t k, TaskOutcome &outcome,
                  std::string &detail) {
    TaskResult &t = run.result.stages[s].tasks[k];
    const int recorded = recorded_status(run.stage_dirs[s], k);
    if (recorded == 0) {
        outcome = TaskOutcome::succeeded;
        t.exit_status = 0;
    } else if (recorded > 0) {
        set_failed_end(t, recorded, 0, "");
        outcome = t.outcome;
        detail = t.detail;
    } else if (++run.misses[s][k] >= 3) {
        outcome = TaskOutcome::lost;
        detail = job_words(run, s, k) + " is no longer known to the controller";
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool follow_tasks(SlurmRun &run, const std::map<std::string, QueueEntry> &entries,
                  std::vector<std::pair<int, int>> &failures) {
    bool all_ended = true;
    for (std::size_t s = 0; s < run.stages.size(); ++s) {
        for (std::size_t k = 0; k < run.element[s].size(); ++k) {
            TaskResult &t = run.result.stages[s].tasks[k];
            if (t.outcome != TaskOutcome::not_run) continue;
            TaskOutcome outcome = TaskOutcome::not_run;
            std::string detail;
            const auto found = entries.find(run.element[s][k]);
            const bool ended = found != entries.end()
                                   ? read_entry(run, s, k, found->second, outcome, detail)
                                   : read_missing(run, s, k, outcome, detail);
            if (!ended) {
                all_ended = false;
                continue;
            }
            // After the run began to end, whatever the cancel did is the engine's doing.
            if (run.ending && (outcome == TaskOutcome::cancelled ||
                               outcome == TaskOutcome::never_runs || outcome == TaskOutcome::lost))
                outcome = TaskOutcome::stopped;
            t.outcome = outcome;
            t.detail = detail;
            if (outcome != TaskOutcome::succeeded && outcome != TaskOutcome::stopped)
                failures.emplace_back(s, static_cast<int>(k));
            if (run.options.task_ended) run.options.task_ended(s, k, t);
        }
    }
    return all_ended;
}

// A later stage that can never run because of a failure seen in the same look is not a
// failure of its own.
void note_failures(SlurmRun &run, std::vector<std::pair<int, int>> failures) {
    bool other_failure = false;
    for (auto [s, k] : failures)
        other_failure |= run.result.stages[s].tasks[k].outcome != TaskOutcome::never_runs;
    if (other_failure) {
        std::vector<std::pair<int, int>> kept;
        for (auto [s, k] : failures) {
            if (run.result.stages[s].tasks[k].outcome == TaskOutcome::never_runs)
                run.result.stages[s].tasks[k].outcome = TaskOutcome::stopped;
            else
                kept.emplace_back(s, k);
        }
        failures = kept;
    }
    for (auto [s, k] : failures) note_failure(run.result, s, k);
    if (!failures.empty()) begin_ending(run);
}

}  // namespace kavelin_dist::detail
