// The local engine's tasks share the processors through KAVELIN_THREADS.
#include "engine/thread_share.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/process.h"

namespace kavelin_dist::detail {

namespace {

// KAVELIN_THREADS as the user set it: a positive whole number, or 0.
unsigned users_thread_count() {
    const char *text = getenv("KAVELIN_THREADS");
    if (text == nullptr || *text == '\0') return 0;
    unsigned value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = std::min(value * 10 + static_cast<unsigned>(*c - '0'), 1000000u);
    }
    return value;
}

}  // namespace

Processors processors_here() {
    return {usable_processors(), users_thread_count()};
}

std::vector<std::string> share_processors(unsigned at_once, const Processors &processors) {
    unsigned threads = std::max(1u, processors.cpus / std::max(1u, at_once));
    if (processors.users != 0) threads = std::min(threads, processors.users);
    const std::string name = "KAVELIN_THREADS=";
    std::vector<std::string> env;
    for (char **e = environment(); *e != nullptr; ++e)
        if (std::strncmp(*e, name.c_str(), name.size()) != 0) env.push_back(*e);
    env.push_back(name + std::to_string(threads));
    return env;
}

}  // namespace kavelin_dist::detail

namespace kavelin_dist {

unsigned usable_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

}  // namespace kavelin_dist
