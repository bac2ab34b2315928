// One run at a time on a tile prefix in its folder.
//
// A run holds an exclusive advisory lock (flock) on the file
// FOLDER/.BASE.kavelin-lock beside its tiles (FOLDER and BASE: the prefix
// split at its last '/'), from before its survey to its end, and the file
// names the run: its program, machine, process id and the process's start.
// A second run on the same prefix and folder finds the lock held and is
// refused before it reads or writes anything more, naming the prefix, the
// folder and the run that holds it. Runs on other prefixes take other files.
//
// The file is removed when the run ends, by success, failure or stop signal.
// One that a run left when it died (SIGKILL, a machine or node that went) is
// taken over by the next run: the lock went with the process, or with the
// lock state of the machine that held it on a network file system. A run
// that finds the lock held by a process of its own machine that no longer
// runs (one being torn down, or one that has just taken the file and not yet
// named itself in it) waits for the lock instead of refusing.
//
// The lock holds across the machines of a cluster where the file system
// keeps advisory locks for all its clients (NFS with its lock manager or
// version 4 locks; on Linux flock over NFS is a whole-file POSIX lock).
// Where no lock file can be made (the folder does not exist, or cannot be
// written) or the file system cannot lock, the run goes on without it, as
// it would have before: it then meets whatever it meets in that folder.
#ifndef KAVELIN_RUN_LOCK_H
#define KAVELIN_RUN_LOCK_H

#include <string>

#include "base/base.h"

// The lock of a tile prefix, while a run holds it; released (the file
// removed) when it goes.
class RunLock {
  public:
    RunLock() = default;
    RunLock(RunLock &&other) noexcept;
    RunLock &operator=(RunLock &&other) noexcept;
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;
    ~RunLock();

    bool held() const {
        return fd_ >= 0;
    }
    // Removes the lock file and lets the lock go; nothing when none is held.
    void release();

  private:
    friend RunStatus lock_tile_prefix(const std::string &prefix, RunLock *lock);
    int fd_ = -1;
    std::string path_;  // absolute
};

// Whether process `pid` of this machine is ending: SIGKILL is on its way to
// it, or it is on its way out, not yet a zombie (which has let go of its
// files and locks).
bool process_is_ending(long pid);

// Takes the lock of `prefix` for this process into *lock. Fails when another
// live run holds it, or when the lock's name is taken by something that is
// not a lock (a folder, a link, another file), with a message saying so; the
// run has then changed nothing. Carries on without a lock where none can be
// made.
RunStatus lock_tile_prefix(const std::string &prefix, RunLock *lock);

#endif  // KAVELIN_RUN_LOCK_H
