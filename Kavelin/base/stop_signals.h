// The signals that ask a run to stop: SIGINT (Ctrl-C), SIGTERM and SIGHUP.
//
// Once caught, such a signal does not end the process where it lands: the
// run stops at its next stop point (a block of records in the distribution,
// a tile in the header rewrite, an index file, a phase), ends there as a
// failed run ends at that point, prints the message of stop_status and ends
// with status 128 + the signal's number.
//
// The signal caught is the one piece of mutable global state of this unit:
// a handler can hand it over no other way. It is written only by the
// handler and read by the run.
#ifndef KAVELIN_STOP_SIGNALS_H
#define KAVELIN_STOP_SIGNALS_H

#include <string>

#include "base/run_status.h"

// From now on the stop signals are caught, each except one that the program
// was started with ignored (as under nohup), which stays ignored. Calls that
// a signal interrupts are restarted.
void catch_stop_signals();
// The first stop signal caught, or 0. One load: cheap at every block of
// records.
int stop_signal_caught();
// What a stop leaves incomplete: the run's tiles, or (once the tiles are
// final) its tile index.
enum class StopLeaves { tiles, index };
// The end of a run stopped by `signal_number`: the message naming the signal
// and what the stop leaves incomplete of the tile prefix, and the status
// 128 + `signal_number`.
RunStatus stop_status(int signal_number, const std::string &prefix,
                      StopLeaves leaves = StopLeaves::tiles);
// The end of a split run stopped by `signal_number` before any of its tasks
// began: the message that it changed nothing, and the status 128 +
// `signal_number`.
RunStatus unchanged_stop_status(int signal_number, const std::string &prefix);
// A stop point: the end of the run when a stop signal has been caught,
// otherwise carried on.
RunStatus stop_point(const std::string &prefix, StopLeaves leaves = StopLeaves::tiles);

#endif  // KAVELIN_STOP_SIGNALS_H
