// The test hooks of a task (test_hooks.cpp): variables of the environment that
// the tests set to make a part or a merge task end, or wait, at a chosen point.
// Users never need them; tests/support/kavelin_run.h lists them for the tests.
// (The hook of the engines' order is the driver's: driver/test_order.h.)
//
//   KAVELIN_DIST_TEST_KILL=part:N or merge:N (N from 1)
//     That task ends itself with SIGKILL, saying so on its standard error,
//     once it has written its first files, as a task killed by a scheduler
//     would end.
//   KAVELIN_DIST_TEST_HOLD=part:N or merge:N
//     That task, at the same point, writes the file `held` in its folder (two
//     lines: its Slurm job, as ARRAY_INDEX for an element of a job array,
//     empty outside Slurm; and its process id) and waits there until a
//     signal ends it, so that a test can cancel or kill it while it runs. A
//     task run again holds again only once `held` is removed.
//   KAVELIN_DIST_TEST_PAUSE=part:N or merge:N
//     That task, once it has written its record and before what it does
//     after it (a merge task removes the parts' tile files it used), writes
//     the file `paused` in its folder (the same two lines) and waits until a
//     test removes it; then it carries on.
#ifndef KAVELIN_DIST_TEST_HOOKS_H
#define KAVELIN_DIST_TEST_HOOKS_H

#include <cstdint>
#include <string>

#include "base/base.h"

// The point where a task ("part" or "merge", from 0) has written its first
// files: KAVELIN_DIST_TEST_KILL and KAVELIN_DIST_TEST_HOLD act there. Fails
// when `held` cannot be written.
RunStatus test_hook_point(const std::string &folder, const char *kind, uint32_t task);
// The point where a task has written its record: KAVELIN_DIST_TEST_PAUSE acts
// there. Fails when `paused` cannot be written.
RunStatus test_pause_point(const std::string &folder, const char *kind, uint32_t task);

#endif  // KAVELIN_DIST_TEST_HOOKS_H
