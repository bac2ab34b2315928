// A split run as the driver settles it before its tasks run (split_run.cpp): the single
// run's plan, the split of the list into parts and merge tasks, and the work folder. drive
// takes the steps in the order they stand here.
#ifndef KAVELIN_DIST_SPLIT_RUN_H
#define KAVELIN_DIST_SPLIT_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "base/base.h"
#include "driver/options.h"
#include "engine/engines.h"
#include "tasks/plan.h"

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

// A resumed run's work folder and Kavelin arguments, from its run file; the driver goes to
// the run's folder, where the arguments mean what they meant.
RunStatus enter_resumed_run(const Options &o, int argc, SplitRun &r);
// The single run's plan, which prints and refuses exactly as Kavelin does.
RunStatus plan_single_run(SplitRun &r);
// The processors this run may use (its affinity mask, as nproc counts them),
// at least 1: the default number of parts and of local tasks at once.
uint32_t usable_cores();
// A resumed run's split: the same split of the same survey as the work folder's plan, or the
// folder is another run's.
RunStatus split_as_before(SplitRun &r);
// A new run's split: the parts and merge tasks asked for, by default as many parts as
// `cores` and as many merge tasks as parts.
RunStatus split_anew(const Options &o, uint32_t cores, SplitRun &r);
// The driver's folder, in `cwd`.
RunStatus find_current_folder(std::string &cwd);
// The work folder, this run's: a resumed run's is claimed again before the dead runs are
// looked at; a new one is made once what killed runs on this prefix left has gone.
RunStatus take_work_folder(const Options &o, SplitRun &r);
// A new work folder's folders and lists for the tasks, its plan file and its run file.
RunStatus write_new_work_folder(const SplitRun &r);

#endif  // KAVELIN_DIST_SPLIT_RUN_H
