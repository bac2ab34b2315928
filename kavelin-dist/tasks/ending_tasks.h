// The tasks of a run that are ending on this machine (ending_tasks.cpp): a
// run started right after a driver was killed waits for them before it takes
// that run for dead.
#ifndef KAVELIN_DIST_ENDING_TASKS_H
#define KAVELIN_DIST_ENDING_TASKS_H

#include <string>

// Whether a process of this machine runs a task of the work folder `work` (its
// absolute path, as the driver gives it to its tasks) and is ending: SIGKILL
// is on its way to it, or it is on its way out.
bool tasks_ending(const std::string &work);

#endif  // KAVELIN_DIST_ENDING_TASKS_H
