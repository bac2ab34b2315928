// The tasks run on the engine (run_tasks.cpp): what the driver asks of the engine, the
// parts' report printed as soon as the parts are done, and the run of the tasks not done
// with the live line on a terminal.
#ifndef KAVELIN_DIST_RUN_TASKS_H
#define KAVELIN_DIST_RUN_TASKS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/options.h"
#include "driver/progress_line.h"
#include "driver/split_run.h"
#include "driver/task_runner.h"
#include "engine/engines.h"

// What the driver asks of the engine: `cores` tasks at once, the options of the command
// line, the work folder, the stop signal caught, and the records that tell a task done.
RunnerOptions runner_options(const Options &o, uint32_t cores, const std::string &work);

// The parts' report, the single run's report of the inputs: printed once, as soon as the
// parts are done or at the run's end, with the live line (if any) off the terminal
// meanwhile.
class PartsReport {
  public:
    PartsReport(const std::string &work, size_t parts) : work_(work), parts_(parts) {}
    void print(ProgressLine *line = nullptr);

  private:
    std::string work_;
    size_t parts_;
    bool printed_ = false;
};

// Runs the tasks that are not done, with the live line on a terminal. How every task
// ended comes back, those done before as succeeded.
StagesRun run_tasks(const Engine &engine, const RunnerOptions &ro, const SplitRun &r,
                    PartsReport &report);

#endif  // KAVELIN_DIST_RUN_TASKS_H
