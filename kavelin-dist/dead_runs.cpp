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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "dead_runs.h"
#include "files.h"

namespace {

const char kRunning[] = "/running";
const char kWorkTag[] = "kavelin-dist-";

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_folder(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

void remove_dead_runs(const std::string &prefix) {
    const auto [folder, base] = split_prefix(prefix);
    const std::string tag = base + kWorkTag;
    const std::string at = folder == "." ? "" : folder;

    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string &name : names) {
        if (name.size() <= tag.size() || name.compare(0, tag.size(), tag) != 0) continue;
        const std::string work = at + name;
        if (!is_folder(work)) continue;
        const int fd = open((work + kRunning).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool dead = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (dead) {
            // Its temporary tiles end in "." + the tag + its run id, and a
            // merge attempt's own names add ".attempt-HOST-PID" to that.
            std::string temporary_tail(1, '.');
            temporary_tail.append(kWorkTag).append(name, tag.size(), std::string::npos);
            const std::string attempt_mark = temporary_tail + ".attempt-";
            for (const std::string &other : names) {
                if (other.size() > base.size() && other.compare(0, base.size(), base) == 0 &&
                    (ends_with(other, temporary_tail) ||
                     other.find(attempt_mark) != std::string::npos))
                    unlink((at + other).c_str());
            }
            remove_tree(work);
        }
        close(fd);
    }
}
