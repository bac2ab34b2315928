// A task as the engines start it: its command line, its end with the
// driver, the names of its attempt, and the room it keeps for its report.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tasks/task.h"

std::vector<std::string> task_command(const std::string &self, const std::string &work,
                                      const char *kind, uint32_t task) {
    return {self, task_option(kind), work, std::to_string(task + 1)};
}

std::string task_option(const char *kind) {
    return std::string("--run-") + kind;
}

bool is_task_option(const std::string &word) {
    return word == task_option("part") || word == task_option("merge");
}

void end_with_the_driver() {
    // Set for the tasks of an engine that runs them as the driver's children.
    const char *driver = getenv("KAVELIN_DIST_DRIVER");
    if (driver == nullptr) return;
    const long pid = strtol(driver, nullptr, 10);
    if (pid <= 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The driver went before the call (the task is no longer its child):
    // the task ends as it would have with it.
    if (getppid() != static_cast<pid_t>(pid)) raise(SIGKILL);
}

std::string program_path() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    return std::string(path, static_cast<size_t>(n));
}

std::string attempt_suffix() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    for (char *c = host; *c != '\0'; ++c)
        if (*c == '/' || *c == ' ') *c = '_';
    return kAttemptTag + std::string(host) + "-" + std::to_string(getpid());
}

void keep_report_room(uint64_t bytes) {
    fflush(stdout);
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Best effort: a file system without it, or one already full, keeps none.
    (void)fallocate(STDOUT_FILENO, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes));
}
