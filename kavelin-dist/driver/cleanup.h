// What the driver cleans up however it ends (cleanup.cpp), once its work folder exists:
// main does it after the run's last words. The lock of the tile prefix is let go after
// that, so that no run on the prefix starts before the work folder and the temporary tiles
// are gone.
#ifndef KAVELIN_DIST_CLEANUP_H
#define KAVELIN_DIST_CLEANUP_H

#include <optional>
#include <string>

#include "run/run.h"
#include "tasks/plan.h"

struct Cleanup {
    bool armed = false;
    bool keep_work = false;
    std::string work;
    std::optional<DistPlan> plan;  // once the tasks may have run
    RunLock lock;
};

// Cleans up after the run's last words: the tasks' standard error forwarded, the merge's
// temporary files and the work folder removed (or the folder kept). Once.
void clean_up(Cleanup &cleanup);

#endif  // KAVELIN_DIST_CLEANUP_H
