// The driver's stages (stages.cpp): a part for each slice of the list, then the merge
// tasks, and those of them that a resumed run finds done.
#ifndef KAVELIN_DIST_STAGES_H
#define KAVELIN_DIST_STAGES_H

#include "base/base.h"
#include "driver/split_run.h"

// The stages of the run, none of their tasks done yet. Fails when this program's own path
// cannot be found.
RunStatus make_stages(SplitRun &r);
// A resumed run runs the tasks whose records do not hold, once what the driver before it
// left running has ended; once every merge task's record holds, the parts are needed no
// more.
void find_done_tasks(SplitRun &r);

#endif  // KAVELIN_DIST_STAGES_H
