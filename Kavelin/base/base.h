// The public header of base/. The floor every module of the tiler stands on: a phase's outcome and
// the run's end, the messages, the stop signals, the progress line. Other modules include this
// header only.
#ifndef KAVELIN_BASE_H
#define KAVELIN_BASE_H

#include "base/messages.h"
#include "base/progress.h"
#include "base/run_status.h"
#include "base/stop_signals.h"

#endif  // KAVELIN_BASE_H
