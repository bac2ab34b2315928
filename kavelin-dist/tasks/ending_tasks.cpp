// The tasks of a run that are ending on this machine, as /proc shows them.
#include "tasks/ending_tasks.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "Kavelin.h"
#include "tasks/task.h"

namespace {

std::string proc_file(const std::string &pid, const char *name) {
    std::ifstream in("/proc/" + pid + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a process of this machine runs a task of the work folder `work`
// (its absolute path, as the driver gives it to its tasks) and is ending:
// SIGKILL is on its way to it, or it is on its way out.
bool ending_task(const std::string &pid, const std::string &work) {
    const std::string cmd = proc_file(pid, "cmdline");
    std::vector<std::string> words;
    for (size_t from = 0, nul; from < cmd.size(); from = nul + 1) {
        nul = cmd.find('\0', from);
        if (nul == std::string::npos) nul = cmd.size();
        words.push_back(cmd.substr(from, nul - from));
    }
    if (words.size() != 4 || !is_task_option(words[1]) || words[2] != work) return false;
    return process_is_ending(std::strtol(pid.c_str(), nullptr, 10));
}

}  // namespace

bool tasks_ending(const std::string &work) {
    DIR *d = opendir("/proc");
    if (d == nullptr) return false;
    bool any = false;
    while (const dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (*name < '0' || *name > '9') continue;
        if (ending_task(name, work)) {
            any = true;
            break;
        }
    }
    closedir(d);
    return any;
}
