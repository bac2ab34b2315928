// The plan file of a work folder: the plan as text, which every part and
// merge task reads (plan_file.cpp).
#ifndef KAVELIN_DIST_PLAN_FILE_H
#define KAVELIN_DIST_PLAN_FILE_H

#include <string>

#include "base/base.h"
#include "tasks/plan.h"

// The plan as text; doubles as hexadecimal floating constants, which read
// back exactly. Fails when the file cannot be written (a file of the work
// folder).
RunStatus write_plan_file(const std::string &path, const DistPlan &plan);
// Reads the plan file into `plan`; fails when the file cannot be read or is
// not a plan.
RunStatus read_plan_file(const std::string &path, DistPlan &plan);

#endif  // KAVELIN_DIST_PLAN_FILE_H
