// The count of the distribution's threads.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "distribution/distribution.h"
#include "distribution/distribution_threads.h"

namespace {

// The value of a positive whole number in decimal digits (at most
// kMaxDistributionThreads, for any larger one), or 0 for any other text.
unsigned positive_count(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    unsigned value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = std::min(value * 10 + static_cast<unsigned>(*c - '0'), kMaxDistributionThreads + 1);
    }
    return std::min(value, kMaxDistributionThreads);
}

}  // namespace

unsigned distribution_threads(unsigned cap) {
    const unsigned asked = positive_count(getenv("KAVELIN_THREADS"));
    if (asked != 0) return asked;
    // The processors this process may run on (taskset and cgroups narrow
    // them), or those of the machine.
    unsigned cpus = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0 && (cpus == 0 || static_cast<unsigned>(n) < cpus))
            cpus = static_cast<unsigned>(n);
    }
    if (cpus == 0) cpus = 1;
    return std::min(cpus, cap);
}
