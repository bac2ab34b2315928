// The driver of a split run (driver.cpp): its steps in order, from the single run's plan
// to the report of a failure, or to the commit and the single run's end.
#ifndef KAVELIN_DIST_DRIVER_H
#define KAVELIN_DIST_DRIVER_H

#include "base/base.h"
#include "driver/cleanup.h"
#include "driver/options.h"

// The split run. What is to be cleaned up once its end is printed goes in `cleanup`.
RunStatus drive(const Options &o, int argc, char **argv, Cleanup &cleanup);

#endif  // KAVELIN_DIST_DRIVER_H
