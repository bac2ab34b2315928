// Work folders of runs that ended without cleaning up (the driver killed,
// the machine stopped). While a run lives, its driver and each of its tasks
// hold a shared lock on the file "running" in its work folder; a run whose
// lock nobody holds any more is dead. The next run on the same tile prefix
// removes what a dead run left beside the tiles: its work folder (a folder
// of the default name, prefix + "kavelin-dist-" + run id) and its temporary
// tile files (final tile name + ".kavelin-dist-" + run id, and the names of
// merge attempts that end there: + ".attempt-" + host and pid). A folder kept
// with --keep-work has no "running" file and stays; so does anything where
// the file system cannot lock.
//
// The next run holds the tile prefix's lock (run/run_lock.h), so every other
// run's driver on the prefix has ended. A local task ends with its driver
// (SIGKILL when the driver goes, see end_with_the_driver), but not at the
// same instant: a run started right after a driver was killed may find the
// dead run's tasks of this machine still ending, holding its lock. It waits
// for them (a minute at most) before it looks again, so that what they leave
// is removed with the rest. Tasks that run on (Slurm jobs of a killed driver)
// keep the run alive.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kavelin.h"
#include "tasks/dead_runs.h"
#include "tasks/ending_tasks.h"
#include "tasks/files.h"
#include "tasks/task.h"
#include "tasks/work_folder.h"

namespace {

const char kRunning[] = "/running";

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_folder(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How long a run waits for the ending tasks of a dead one.
constexpr auto kWaitForEndingTasks = std::chrono::seconds(60);

// Whether the run of the work folder `work` is dead: nobody holds its lock,
// once the tasks of it that are ending here have ended. The lock is taken
// (and kept, in *fd) when it is.
bool run_is_dead(const std::string &work, int *fd) {
    // Opened for writing where it can be: on NFS an exclusive lock is a
    // write lock.
    *fd = open((work + kRunning).c_str(), O_RDWR | O_CLOEXEC);
    if (*fd < 0) *fd = open((work + kRunning).c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return false;
    if (flock(*fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    char resolved[PATH_MAX];
    if (realpath(work.c_str(), resolved) == nullptr) return false;
    const auto until = std::chrono::steady_clock::now() + kWaitForEndingTasks;
    bool waited = false;
    // A stop signal ends the wait: the run stops at its next stop point.
    while (tasks_ending(resolved) && std::chrono::steady_clock::now() < until &&
           stop_signal_caught() == 0) {
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return waited && flock(*fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void claim_work_folder(const std::string &work) {
    // Locked before it takes its name, so that no other run sees it
    // unlocked. Without a lock there is no mark, and the folder is never
    // taken for a dead run's.
    const std::string path = work + kRunning;
    const std::string fresh = path + ".new";
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (flock(fd, LOCK_SH) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
        close(fd);
        unlink(fresh.c_str());
    }
    // The descriptor stays open until the process ends.
}

void hold_work_folder(const std::string &work) {
    const int fd = open((work + kRunning).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_SH) != 0) close(fd);
}

void release_work_folder(const std::string &work) {
    unlink((work + kRunning).c_str());
}

bool remove_work_folder(const std::string &work) {
    const std::string mark = work + kRunning;
    bool all = true;
    if (DIR *d = opendir(work.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || work + "/" + name == mark) continue;
            if (!remove_tree(work + "/" + name)) all = false;
        }
        closedir(d);
    }
    if (unlink(mark.c_str()) != 0 && errno != ENOENT) all = false;
    return rmdir(work.c_str()) == 0 && all;
}

namespace {

// The names of the folder `at` (its path with its '/', or "" for the current
// one) of the prefix's base `base` that a dead run of the id `run_id` left:
// its temporary tiles, which end in temporary_tail(run id), and a merge
// attempt's own names, which add the attempt's suffix to that; all removed.
void remove_temporary_tiles_of(const std::vector<std::string> &names, const std::string &at,
                               const std::string &base, const std::string &run_id) {
    const std::string tail = temporary_tail(run_id);
    const std::string attempt_mark = tail + kAttemptTag;
    for (const std::string &other : names) {
        if (other.size() > base.size() && other.compare(0, base.size(), base) == 0 &&
            (ends_with(other, tail) || other.find(attempt_mark) != std::string::npos))
            unlink((at + other).c_str());
    }
}

// Whether `work` (absolute: `own`) is a resumed run's own folder, which it
// holds (on NFS a process's own locks do not stand in its way).
bool is_own_folder(const std::string &work, const std::string &own) {
    if (own.empty()) return false;
    char resolved[PATH_MAX];
    return realpath(work.c_str(), resolved) != nullptr && own == resolved;
}

}  // namespace

void remove_dead_runs(const std::string &prefix, const std::string &own) {
    const auto [folder, base] = split_prefix(prefix);
    const std::string tag = base + kRunTag;
    const std::string at = folder == "." ? "" : folder;

    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string &name : names) {
        if (name.size() <= tag.size() || name.compare(0, tag.size(), tag) != 0) continue;
        const std::string work = at + name;
        if (!is_folder(work) || is_own_folder(work, own)) continue;
        int fd = -1;
        if (run_is_dead(work, &fd)) {
            remove_temporary_tiles_of(names, at, base, name.substr(tag.size()));
            remove_work_folder(work);
        }
        if (fd >= 0) close(fd);
    }
}
