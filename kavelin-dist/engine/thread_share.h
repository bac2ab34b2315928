// The tiler's threads of the local engine's tasks: the tasks that run side by side share
// the processors this process may use, through KAVELIN_THREADS in their environment.
#pragma once

#include <string>
#include <vector>

namespace kavelin_dist::detail {

// What the tasks share: the processors of this process's affinity mask (at least 1), and
// the user's own KAVELIN_THREADS, a positive whole number (0: none given), which is the most
// a task may use.
struct Processors {
    unsigned cpus = 1;
    unsigned users = 0;
};
Processors processors_here();

// The environment of the tasks of a stage, `at_once` of them running side by side: this
// process's, with KAVELIN_THREADS set so that together they use at most the processors, each
// at least one thread, and no more than the user's own value. This process's own
// environment is left as it is.
std::vector<std::string> share_processors(unsigned at_once, const Processors &processors);

}  // namespace kavelin_dist::detail
