// The test hooks of a task: what the tests' variables of the environment make
// a part or a merge task do (see test_hooks.h).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tasks/files.h"
#include "tasks/test_hooks.h"

namespace {

// "part:N" or "merge:N" for a task, N from 1, as the hooks name it.
std::string hook_name(const char *kind, uint32_t task) {
    return std::string(kind) + ":" + std::to_string(task + 1);
}

bool names_me(const char *variable, const std::string &me) {
    const char *value = getenv(variable);
    return value != nullptr && me == value;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Writes `path` (two lines: the task's Slurm job, its process id) under a
// temporary name, then renamed into place.
RunStatus write_where_i_am(const std::string &path) {
    fflush(stdout);
    // An element of a job array is named by the array's id and its index.
    const char *array = getenv("SLURM_ARRAY_JOB_ID");
    const char *index = getenv("SLURM_ARRAY_TASK_ID");
    const char *job = getenv("SLURM_JOB_ID");
    const std::string id = array != nullptr && index != nullptr
                               ? std::string(array) + "_" + index
                               : std::string(job != nullptr ? job : "");
    const std::string text = id + "\n" + std::to_string(getpid()) + "\n";
    if (write_whole_file(path + ".tmp", text).failed() ||
        rename((path + ".tmp").c_str(), path.c_str()) != 0)
        return RunStatus::failure("\nCannot write %s\n", path.c_str());
    return {};
}

}  // namespace

RunStatus test_hook_point(const std::string &folder, const char *kind, uint32_t task) {
    const std::string me = hook_name(kind, task);
    if (names_me("KAVELIN_DIST_TEST_KILL", me)) {
        fflush(stdout);
        fprintf(stderr, "kavelin-dist: KAVELIN_DIST_TEST_KILL ends %s with SIGKILL\n", me.c_str());
        raise(SIGKILL);
    }
    const std::string path = folder + "/held";
    if (names_me("KAVELIN_DIST_TEST_HOLD", me) && !exists(path)) {
        if (const RunStatus s = write_where_i_am(path); s.failed()) return s;
        for (;;) pause();
    }
    return {};
}

RunStatus test_pause_point(const std::string &folder, const char *kind, uint32_t task) {
    if (!names_me("KAVELIN_DIST_TEST_PAUSE", hook_name(kind, task))) return {};
    const std::string path = folder + "/paused";
    if (const RunStatus s = write_where_i_am(path); s.failed()) return s;
    const timespec look{0, 20 * 1000 * 1000};
    while (exists(path)) nanosleep(&look, nullptr);
    return {};
}
