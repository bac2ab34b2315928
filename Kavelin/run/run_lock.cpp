// The lock of a tile prefix: taken, told apart from one left by a dead run,
// and let go.
#include "run/run_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "base/base.h"
#include "plan/plan.h"

namespace {

const char kHeading[] = "kavelin tile prefix lock";
const char kSuffix[] = ".kavelin-lock";

// How long a run waits for a lock whose holder is going (torn down, or not
// yet named): far beyond the end of a process that SIGKILL has reached.
constexpr auto kWaitForGoing = std::chrono::seconds(30);
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// Before a refusal, the file is read once more after this pause: a run that
// has just taken over the file of a dead one names itself in it at once.
constexpr auto kBeforeRefusal = std::chrono::milliseconds(20);

// A run as its lock file names it.
struct RunOwner {
    std::string program;
    std::string host;
    std::string boot;  // the machine's boot id: a process id counts within one boot
    long pid = 0;
    unsigned long long started = 0;  // the process's start, in clock ticks since boot
};

std::string whole_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string first_line(const std::string &path) {
    std::string text = whole_file(path);
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string host_name() {
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

// What /proc/PID/stat tells of a process of this machine.
struct ProcessState {
    char state = '?';                // field 3
    unsigned long flags = 0;         // field 9, the kernel's PF_ flags
    unsigned long long started = 0;  // field 22, in clock ticks since boot
};

// False when there is no such process.
bool process_state(long pid, ProcessState *p) {
    const std::string stat = whole_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    for (int k = 3; k <= 22 && fields >> field; ++k) {
        if (k == 3) p->state = field.empty() ? '?' : field[0];
        if (k == 9) p->flags = std::strtoul(field.c_str(), nullptr, 10);
        if (k == 22) {
            p->started = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

constexpr unsigned long kExiting = 0x4;  // PF_EXITING

// SIGKILL pending for the process (bit 9 of its pending masks).
bool kill_pending(long pid) {
    std::istringstream lines(whole_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::strtoull(line.c_str() + 7, nullptr, 16) & (1ull << (9 - 1))) return true;
    }
    return false;
}

std::string program_name() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return program_invocation_short_name;
    path[n] = '\0';
    const char *slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

RunOwner this_run() {
    RunOwner me;
    me.program = program_name();
    me.host = host_name();
    me.boot = first_line("/proc/sys/kernel/random/boot_id");
    me.pid = static_cast<long>(getpid());
    ProcessState p;
    process_state(me.pid, &p);
    me.started = p.started;
    return me;
}

std::string owner_text(const RunOwner &o) {
    return std::string(kHeading) + "\nprogram " + o.program + "\nhost " + o.host + "\nboot " +
           o.boot + "\npid " + std::to_string(o.pid) + "\nstart " + std::to_string(o.started) +
           "\nend\n";
}

// The run a whole lock file names; false for a file not (yet) written whole.
bool parse_owner(const std::string &text, RunOwner *o) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading) return false;
    bool ended = false;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "program") o->program = value;
        if (key == "host") o->host = value;
        if (key == "boot") o->boot = value;
        if (key == "pid") o->pid = std::strtol(value.c_str(), nullptr, 10);
        if (key == "start") o->started = std::strtoull(value.c_str(), nullptr, 10);
        if (key == "end") ended = true;
    }
    return ended && o->pid > 0;
}

// A file that may be a lock: empty, written part of the way, or whole.
bool may_be_lock(const std::string &text) {
    const std::string heading = kHeading;
    const size_t n = std::min(text.size(), heading.size());
    return text.compare(0, n, heading, 0, n) == 0;
}

// The holder named ran on this machine, and its process is going or gone
// (ending, a zombie, no process of its id and start, or the machine has
// restarted since).
bool owner_gone(const RunOwner &o, const RunOwner &me) {
    if (o.host != me.host) return false;
    if (o.boot != me.boot) return true;
    ProcessState p;
    if (!process_state(o.pid, &p)) return true;
    return p.started != o.started || p.state == 'Z' || p.state == 'X' || process_is_ending(o.pid);
}

std::string who(const RunOwner &o, const RunOwner &me, bool named, const std::string &path) {
    if (!named) return "one that has not named itself in " + path;
    std::string text = o.program + ", process " + std::to_string(o.pid);
    if (o.host != me.host) text += " on " + o.host;
    return text;
}

std::string read_fd(int fd) {
    std::string text;
    char chunk[512];
    off_t at = 0;
    for (ssize_t got; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

// Whether the file lies on a file system of this machine alone. On one that
// other machines share, the lock's text is written through (fsync), so that
// a run on another node reads whom the lock names.
bool local_file_system(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x794C7630:  // overlayfs
        case 0xF2F52010:  // f2fs
        case 0x2FC12FC1:  // zfs
            return true;
        default:
            return false;
    }
}

RunStatus not_a_lock(const std::string &path) {
    return RunStatus::failure(
        "\nCannot lock the tile prefix: %s is not a lock file of Kavelin; remove it or choose "
        "another prefix\n",
        path.c_str());
}

}  // namespace

bool process_is_ending(long pid) {
    ProcessState p;
    if (!process_state(pid, &p) || p.state == 'Z' || p.state == 'X') return false;
    return (p.flags & kExiting) != 0 || kill_pending(pid);
}

RunLock::RunLock(RunLock &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RunLock &RunLock::operator=(RunLock &&other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

RunLock::~RunLock() {
    release();
}

void RunLock::release() {
    if (fd_ < 0) return;
    // Removed while it is held, and only while its name is still this file.
    struct stat mine;
    struct stat named;
    if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

RunStatus lock_tile_prefix(const std::string &prefix, RunLock *lock) {
    const auto [folder, base] = split_prefix(prefix);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return {};  // no folder: nothing to hold
    const std::string where = resolved;
    const std::string path = (where == "/" ? "" : where) + "/." + base + kSuffix;
    const RunOwner me = this_run();
    const std::string my_text = owner_text(me);
    const auto give_up = std::chrono::steady_clock::now() + kWaitForGoing;
    bool looked_again = false;

    for (;;) {
        bool created = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // let go of in between
        }
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR) return not_a_lock(path);
            return {};  // the folder cannot take the file: the run goes on without it
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (!created && !may_be_lock(read_fd(fd)))) {
            close(fd);
            return not_a_lock(path);
        }

        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                // The file system cannot lock.
                if (created) unlink(path.c_str());
                close(fd);
                return {};
            }
            RunOwner owner;
            const bool named = parse_owner(read_fd(fd), &owner);
            close(fd);
            const bool going = !named || owner_gone(owner, me);
            if (const int signal_number = stop_signal_caught(); signal_number != 0)
                return stop_status(signal_number, prefix);  // stopped while it waited
            if (going && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(kLookAgain);
                continue;
            }
            if (!looked_again) {
                looked_again = true;
                std::this_thread::sleep_for(kBeforeRefusal);
                continue;
            }
            return RunStatus::failure(
                "%s", prefix_in_use_message(prefix, where, who(owner, me, named, path)).c_str());
        }

        // Held: the name must still be this file (a run that ended may have
        // removed it after it was opened here).
        struct stat now;
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        // The run named in it, over what a dead run wrote. A file system too
        // full for the text still holds the lock, unnamed.
        if (ftruncate(fd, 0) == 0 &&
            pwrite(fd, my_text.data(), my_text.size(), 0) == static_cast<ssize_t>(my_text.size()) &&
            !local_file_system(fd))
            fsync(fd);
        lock->release();
        lock->fd_ = fd;
        lock->path_ = path;
        return {};
    }
}
