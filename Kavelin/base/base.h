// base/: the floor every module of the tiler stands on, and kavelin-dist
// with it. A phase's outcome, RunStatus, and the end of a run
// (run_status.h); the messages both programs print, each made in one place
// (messages.h); the stop signals and a stopped run's status
// (stop_signals.h); the progress line of a terminal (progress.h); the open
// files a process may hold (open_files.h).
//
// Entry points, in their order of use: catch_stop_signals as a program
// starts; a RunStatus from every phase, passed up unchanged; stop_point at
// the run's stop points; progress_begin, progress_input, progress_advance
// and progress_erase around the distribution; end_run in main, which prints
// a failure and gives the program's status.
// Other modules include this header only.
#ifndef KAVELIN_BASE_H
#define KAVELIN_BASE_H

#include "base/messages.h"
#include "base/open_files.h"
#include "base/progress.h"
#include "base/run_status.h"
#include "base/stop_signals.h"

#endif  // KAVELIN_BASE_H
