// Test support: a size-limited tmpfs that a test mounts at a folder of its
// own, so that writes run out of space part-way as on a real full disk, and
// which is unmounted whatever way the test ends.
//
// Mounting needs root (or CAP_SYS_ADMIN); where it is not permitted, the
// object says why and the test skips with that note. The mounts are made in
// a mount namespace of the test process's own where it may make one, so
// that they end with the process however it ends.
//
// Not for a process with threads: the namespace is the calling thread's.
#ifndef KAVELIN_TESTS_SMALL_TMPFS_H
#define KAVELIN_TESTS_SMALL_TMPFS_H

#include <cstdint>
#include <string>

namespace fixture {

class SmallTmpfs {
  public:
    // Creates `mount_point` (which must not exist) and mounts a tmpfs of
    // `bytes` (a multiple of the page size) there.
    SmallTmpfs(const std::string &mount_point, uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const {
        return mounted_;
    }
    // Why the file system could not be mounted, when it was not.
    const std::string &why() const {
        return why_;
    }
    const std::string &path() const {
        return path_;
    }
    // The unit in which tmpfs hands out space to files.
    static uint64_t page();
    // Pages that a file of `bytes` takes.
    static uint64_t pages_of(uint64_t bytes);
    uint64_t free_pages() const;

    // Fills the file system with one file, `filler_name` under the mount
    // point, so that exactly `pages` pages stay free; false when that many
    // are not free.
    bool leave_free(uint64_t pages, const std::string &filler_name = ".filler");
    // Removes the filling file again.
    void remove_filler();

  private:
    std::string path_;
    std::string filler_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace fixture

#endif
