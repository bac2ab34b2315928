#include "small_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fixture {

namespace {

// The test's mounts are made in a mount namespace of its own (with the
// programs it starts), so that not even a test killed before its
// destructors run leaves one behind on the machine.
void own_mount_namespace() {
    static const bool done = [] {
        if (unshare(CLONE_NEWNS) != 0) return false;
        return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)done;
}

}  // namespace

SmallTmpfs::SmallTmpfs(const std::string &mount_point, uint64_t bytes) : path_(mount_point) {
    own_mount_namespace();
    if (mkdir(path_.c_str(), 0755) != 0) {
        why_ = "cannot create " + path_ + ": " + strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("mounting a tmpfs is not permitted here (") + strerror(errno) +
               "); the full file system cases need root";
        rmdir(path_.c_str());
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (!mounted_) return;
    // A process still using it (none should) leaves it detached, not mounted.
    if (umount2(path_.c_str(), 0) != 0) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
}

uint64_t SmallTmpfs::page() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

uint64_t SmallTmpfs::pages_of(uint64_t bytes) {
    return (bytes + page() - 1) / page();
}

uint64_t SmallTmpfs::free_pages() const {
    struct statvfs st;
    if (statvfs(path_.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize / page();
}

bool SmallTmpfs::leave_free(uint64_t pages, const std::string &filler_name) {
    remove_filler();
    const uint64_t now = free_pages();
    if (now < pages) return false;
    filler_ = path_ + "/" + filler_name;
    const int fd = open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Written rather than allocated, so that every page is really taken.
    const std::vector<char> block(page(), 'f');
    bool ok = true;
    for (uint64_t k = 0; ok && k < now - pages; ++k)
        ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    close(fd);
    return ok && free_pages() == pages;
}

void SmallTmpfs::remove_filler() {
    if (!filler_.empty()) unlink(filler_.c_str());
    filler_.clear();
}

}  // namespace fixture
