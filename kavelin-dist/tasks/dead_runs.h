// Runs that ended without cleaning up (dead_runs.cpp): the mark of a live
// run on its work folder, and the removal of what dead runs on a prefix left.
#ifndef KAVELIN_DIST_DEAD_RUNS_H
#define KAVELIN_DIST_DEAD_RUNS_H

#include <string>

// Marks the new work folder as the live run's, where the file system can
// lock. Tasks hold the mark too, so that a run whose driver was killed
// counts as alive while any of its tasks runs.
void claim_work_folder(const std::string &work);
void hold_work_folder(const std::string &work);
// Takes the mark away from a folder that is kept, so that it is never taken
// for a dead run's.
void release_work_folder(const std::string &work);
// Removes a work folder with everything in it, its mark last: a folder that
// a removal killed part-way has left still counts as a dead run's, and the
// next run on the prefix removes the rest. False when something stays.
bool remove_work_folder(const std::string &work);
// Removes the work folders and temporary tile files that dead runs on this
// prefix left beside the tiles, after the tasks of theirs that are ending on
// this machine have ended. `own`: a resumed run's work folder (absolute),
// which is never looked at.
void remove_dead_runs(const std::string &prefix, const std::string &own = "");

#endif  // KAVELIN_DIST_DEAD_RUNS_H
