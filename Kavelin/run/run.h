// The public header of run/. The run as a whole: its phases in order, the lock of the tile prefix.
// Other modules include this header only.
#ifndef KAVELIN_RUN_H
#define KAVELIN_RUN_H

#include "run/run_lock.h"
#include "run/run_plan.h"

#endif  // KAVELIN_RUN_H
