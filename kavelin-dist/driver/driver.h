// The driver of a split run (driver.cpp): the plan, the work folder, the
// tasks run by an engine, the report of a failure, or the commit and the
// run's end.
#ifndef KAVELIN_DIST_DRIVER_H
#define KAVELIN_DIST_DRIVER_H

#include <optional>
#include <string>

#include "base/base.h"
#include "driver/options.h"
#include "run/run.h"
#include "tasks/plan.h"

// What the driver cleans up however it ends, once its work folder exists:
// main does it after the run's last words. The lock of the tile prefix is
// let go after that, so that no run on the prefix starts before the work
// folder and the temporary tiles are gone.
struct Cleanup {
    bool armed = false;
    bool keep_work = false;
    std::string work;
    std::optional<DistPlan> plan;  // once the tasks may have run
    RunLock lock;
};

// Cleans up after the run's last words: the tasks' standard error forwarded,
// the merge's temporary files and the work folder removed (or the folder
// kept). Once.
void clean_up(Cleanup &cleanup);

// The split run. What is to be cleaned up once its end is printed goes in
// `cleanup`.
RunStatus drive(const Options &o, int argc, char **argv, Cleanup &cleanup);

#endif  // KAVELIN_DIST_DRIVER_H
