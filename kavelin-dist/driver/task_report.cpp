// The report of a run whose tasks did not all succeed.
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "driver/task_report.h"
#include "tasks/files.h"
#include "tasks/work_folder.h"

namespace {

std::string slice_text(const DistPlan &plan, size_t part) {
    const ListSlice &s = plan.parts[part];
    char text[96];
    snprintf(text, sizeof text, "Part %zu of %zu (list entries %u to %u)", part + 1,
             plan.parts.size(), s.first, s.first + s.count - 1);
    return text;
}

// The report of a task that did not succeed: its own output, which ends
// with its message, or a line saying how it ended.
void describe_end(const TaskResult &o, const std::string &stdout_path, const std::string &who) {
    if (o.outcome == TaskOutcome::failed) {
        print_file(stdout_path);
        if (o.exit_status != 255) printf("\n%s ended with status %d\n", who.c_str(), o.exit_status);
    } else {
        printf("\n%s %s\n", who.c_str(), end_words(o).c_str());
    }
}

}  // namespace

void print_file(const std::string &path) {
    std::string bytes;
    if (read_whole_file(path, bytes)) fwrite(bytes.data(), 1, bytes.size(), stdout);
}

bool any_ended_badly(const std::vector<std::vector<TaskResult>> &outcomes) {
    for (const auto &stage : outcomes)
        for (const TaskResult &o : stage)
            if (ended_badly(o)) return true;
    return false;
}

void report_part_failure(const std::string &work, const DistPlan &plan,
                         const std::vector<TaskResult> &outcomes) {
    size_t k = 0;
    while (k < outcomes.size() && outcomes[k].outcome == TaskOutcome::succeeded) ++k;
    if (k == outcomes.size()) return;
    for (size_t i = 0; i < k; ++i) print_file(part_stdout_path(work, i));
    if (ended_badly(outcomes[k])) {
        describe_end(outcomes[k], part_stdout_path(work, k), slice_text(plan, k));
        return;
    }
    // Stopped by the engine when a later part failed.
    size_t j = k + 1;
    while (j < outcomes.size() && !ended_badly(outcomes[j])) ++j;
    if (j == outcomes.size()) {
        printf("\n%s did not finish\n", slice_text(plan, k).c_str());
        return;
    }
    printf("\n%s was stopped when part %zu failed:\n", slice_text(plan, k).c_str(), j + 1);
    describe_end(outcomes[j], part_stdout_path(work, j), slice_text(plan, j));
}

void report_merge_failure(const std::string &work, const DistPlan &plan,
                          const std::vector<TaskResult> &outcomes) {
    for (size_t m = 0; m < outcomes.size(); ++m) {
        if (!ended_badly(outcomes[m])) continue;
        char who[64];
        snprintf(who, sizeof who, "Merge task %zu of %u", m + 1, plan.merge_tasks);
        describe_end(outcomes[m], merge_stdout_path(work, m), who);
        return;
    }
    printf("\nThe merge did not finish\n");
}

RunStatus find_first_part_failure(const Engine &engine, const RunnerOptions &ro, const Stage &parts,
                                  const std::string &prefix, std::vector<TaskResult> &outcomes) {
    for (;;) {
        size_t k = 0;
        while (k < outcomes.size() && outcomes[k].outcome == TaskOutcome::succeeded) ++k;
        if (k == outcomes.size() || ended_badly(outcomes[k])) return {};
        size_t j = k + 1;
        while (j < outcomes.size() && !ended_badly(outcomes[j])) ++j;
        if (j == outcomes.size()) return {};
        Stage again{parts.name,
                    {parts.tasks.begin() + static_cast<long>(k),
                     parts.tasks.begin() + static_cast<long>(j)}};
        const StagesRun rerun = run_stages(engine, ro, {again}, nullptr);
        // A stop signal ends the run with the single run's message and status.
        const int interrupted = rerun.interrupted != 0 ? rerun.interrupted : stop_signal_caught();
        if (interrupted != 0) return stop_status(interrupted, prefix);
        bool moved = false;
        for (size_t i = k; i < j; ++i) {
            outcomes[i] = rerun.outcomes[0][i - k];
            moved =
                moved || outcomes[i].outcome == TaskOutcome::succeeded || ended_badly(outcomes[i]);
        }
        if (!moved) return {};  // the engine ran none of them
    }
}

RunStatus report_failed_run(const Engine &engine, const RunnerOptions &ro, const SplitRun &r,
                            const StagesRun &ran, PartsReport &report, Cleanup &cleanup) {
    const std::vector<std::vector<TaskResult>> &outcomes = ran.outcomes;
    if (!any_ended_badly(outcomes))
        return RunStatus::failure(
            "\nThe %s engine failed: %s; the tile files are as they were\n", engine.name(),
            ran.status.message().empty() ? "no task failed" : ran.status.message().c_str());
    // A run that lost a node more often than it may retry keeps what it has
    // done.
    for (const auto &stage : outcomes)
        for (const TaskResult &t : stage)
            if (lost_with_node(t)) cleanup.keep_work = true;
    bool parts_ok = true;
    for (const TaskResult &t : outcomes[0])
        parts_ok = parts_ok && t.outcome == TaskOutcome::succeeded;
    if (!parts_ok) {
        std::vector<TaskResult> part_outcomes = outcomes[0];
        const RunStatus found =
            find_first_part_failure(engine, ro, r.parts, r.run.options.prefix, part_outcomes);
        if (found.failed()) return found;
        report_part_failure(r.work, r.plan, part_outcomes);
    } else {
        report.print();
        report_merge_failure(r.work, r.plan, outcomes[1]);
    }
    return RunStatus::stopped();
}
