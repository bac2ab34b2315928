// The run a work folder holds (run_record.cpp): what --resume carries on
// with.
#ifndef KAVELIN_DIST_RUN_RECORD_H
#define KAVELIN_DIST_RUN_RECORD_H

#include <string>
#include <vector>

#include "base/base.h"

// Writes the driver's folder `cwd` and the Kavelin arguments in the work
// folder.
RunStatus write_run_record(const std::string &work, const std::string &cwd,
                           const std::vector<std::string> &args);
// Reads the run of the work folder `work`; fails when it has none, or when
// `given` (the arguments after "--", if any) differ.
RunStatus read_run_record(const std::string &work, const std::vector<std::string> *given,
                          std::string &cwd, std::vector<std::string> &args);

#endif  // KAVELIN_DIST_RUN_RECORD_H
