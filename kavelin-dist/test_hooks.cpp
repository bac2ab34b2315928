// The test hooks: what the tests' variables of the environment make a task
// or an engine do (see test_hooks.h).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "test_hooks.h"

RunStatus test_hook_point(const std::string &folder, const char *kind, uint32_t task) {
    const std::string me = std::string(kind) + ":" + std::to_string(task + 1);
    const char *kill_hook = getenv("KAVELIN_DIST_TEST_KILL");
    const char *hold_hook = getenv("KAVELIN_DIST_TEST_HOLD");
    if (kill_hook != nullptr && me == kill_hook) {
        fflush(stdout);
        fprintf(stderr, "kavelin-dist: KAVELIN_DIST_TEST_KILL ends %s with SIGKILL\n", me.c_str());
        raise(SIGKILL);
    }
    struct stat st;
    const std::string path = folder + "/held";
    if (hold_hook != nullptr && me == hold_hook && stat(path.c_str(), &st) != 0) {
        fflush(stdout);
        // An element of a job array is named by the array's id and its index.
        const char *array = getenv("SLURM_ARRAY_JOB_ID");
        const char *index = getenv("SLURM_ARRAY_TASK_ID");
        const char *job = getenv("SLURM_JOB_ID");
        const std::string id = array != nullptr && index != nullptr
                                   ? std::string(array) + "_" + index
                                   : std::string(job != nullptr ? job : "");
        const std::string held = id + "\n" + std::to_string(getpid()) + "\n";
        if (write_whole_file(path + ".tmp", held).failed() ||
            rename((path + ".tmp").c_str(), path.c_str()) != 0)
            return RunStatus::failure("\nCannot write %s\n", path.c_str());
        for (;;) pause();
    }
    return {};
}

bool test_reverse_order() {
    return getenv("KAVELIN_DIST_TEST_REVERSE") != nullptr;
}
