// The command line of kavelin-dist (options.cpp): its own options, before
// the Kavelin arguments that follow "--".
#ifndef KAVELIN_DIST_OPTIONS_H
#define KAVELIN_DIST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/engines.h"

struct Options {
    const Engine *engine = &default_engine();  // the one name of it is read here
    uint32_t parts = 0;                        // 0: the default
    uint32_t merge_tasks = 0;                  // 0: the default
    std::string work;
    std::vector<std::string> sbatch_args;
    bool keep_work = false;
    unsigned retries = 2;
    std::string resume;     // the work folder to carry on with
    int kavelin_first = 0;  // index of the first word after "--"; argc when none follows
    bool help = false;      // --help: the usage is all the run prints
};

// Reads the options of a driver's command line into `o`. A refusal prints its
// message and the usage; --help prints the usage alone and sets o.help.
RunStatus parse_options(int argc, char **argv, Options &o);

#endif  // KAVELIN_DIST_OPTIONS_H
