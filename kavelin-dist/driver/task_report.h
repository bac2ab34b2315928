// The report of a run whose tasks did not all succeed (task_report.cpp):
// the single run's report up to its first failure in list order, or a line
// saying how a task ended.
#ifndef KAVELIN_DIST_TASK_REPORT_H
#define KAVELIN_DIST_TASK_REPORT_H

#include <string>
#include <vector>

#include "base/base.h"
#include "driver/cleanup.h"
#include "driver/run_tasks.h"
#include "driver/split_run.h"
#include "driver/task_runner.h"
#include "tasks/plan.h"

// A task's output file, on standard output.
void print_file(const std::string &path);
bool any_ended_badly(const std::vector<std::vector<TaskResult>> &outcomes);
// The parts' failure as the single run reports it: the output of the parts
// before the first one that did not succeed, then that part's.
void report_part_failure(const std::string &work, const DistPlan &plan,
                         const std::vector<TaskResult> &outcomes);
// The first merge task that ended badly, as it ended.
void report_merge_failure(const std::string &work, const DistPlan &plan,
                          const std::vector<TaskResult> &outcomes);
// The engines stop every part when one fails. The single run reports the
// first failure in list order, so the parts stopped before the failing one
// are run again (their reports are all that is wanted of them now) until the
// first part that did not succeed is one that failed. Fails, with the single
// run's message for the tile prefix `prefix`, when a stop signal ends the
// runs again.
RunStatus find_first_part_failure(const Engine &engine, const RunnerOptions &ro, const Stage &parts,
                                  const std::string &prefix, std::vector<TaskResult> &outcomes);

// The end of a run whose tasks did not all succeed: the engine's failure when no task
// ended badly, else the report of the first task that failed as the single run reports its
// failure (the parts' report first when the merge failed). A run that lost a node more
// often than it may retry keeps its work folder (cleanup.keep_work), for a --resume once the
// cluster is well again.
RunStatus report_failed_run(const Engine &engine, const RunnerOptions &ro, const SplitRun &r,
                            const StagesRun &ran, PartsReport &report, Cleanup &cleanup);

#endif  // KAVELIN_DIST_TASK_REPORT_H
