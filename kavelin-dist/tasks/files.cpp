// Whole files and ranges of bytes: written, read, copied and removed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/base.h"
#include "tasks/files.h"

bool remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    bool all = true;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!remove_tree(path + "/" + name)) all = false;
        }
        closedir(d);
    }
    return rmdir(path.c_str()) == 0 && all;
}

namespace {

// Writes `bytes` to a new file of that name: 0, or the number of the error
// that stopped it.
int put_whole_file(const std::string &path, const std::string &bytes) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) return errno != 0 ? errno : EIO;
    errno = 0;
    bool written = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    int error = written ? 0 : errno;
    // A full disk shows at the close, when the stream's bytes go out.
    if (fclose(fp) != 0) {
        if (written) error = errno;
        written = false;
    }
    return written ? 0 : error != 0 ? error : EIO;
}

}  // namespace

bool copy_bytes(int in, off_t in_offset, int out, off_t out_offset, uint64_t length) {
    bool in_kernel = true;
    std::unique_ptr<char[]> buffer;
    constexpr size_t kBufferBytes = 1u << 20;
    while (length > 0) {
        if (in_kernel) {
            const size_t chunk = length < (1u << 30) ? static_cast<size_t>(length) : (1u << 30);
            const ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
            if (n > 0) {
                length -= static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) return false;  // the input ends first
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                return false;
            in_kernel = false;  // not between these files: copy through a buffer
            buffer.reset(new char[kBufferBytes]);
            continue;
        }
        const size_t chunk = length < kBufferBytes ? static_cast<size_t>(length) : kBufferBytes;
        const ssize_t got = pread(in, buffer.get(), chunk, in_offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer.get() + done, static_cast<size_t>(got - done),
                                       out_offset + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        in_offset += got;
        out_offset += got;
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

RunStatus write_whole_file(const std::string &path, const std::string &bytes) {
    if (const int error = put_whole_file(path, bytes); error != 0)
        return RunStatus::failure("\nCannot write %s: %s\n", path.c_str(), strerror(error));
    return {};
}

namespace {

// A file or folder of the work folder that could not be written, for the errno `error`.
RunStatus work_write_failure(const std::string &path, int error) {
    return RunStatus::failure("\nCannot write %s in the work folder: %s\n", path.c_str(),
                              strerror(error));
}

}  // namespace

RunStatus write_work_file(const std::string &path, const std::string &bytes) {
    if (const int error = put_whole_file(path, bytes); error != 0)
        return work_write_failure(path, error);
    return {};
}

RunStatus make_work_folder_entry(const std::string &path) {
    if (mkdir(path.c_str(), 0777) != 0) return work_write_failure(path, errno);
    return {};
}

RunStatus rename_file(const std::string &from, const std::string &to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        return RunStatus::failure("\nCannot rename %s to %s: %s\n", from.c_str(), to.c_str(),
                                  strerror(errno));
    return {};
}

bool read_whole_file(const std::string &path, std::string &bytes) {
    bytes.clear();
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.append(chunk, got);
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    return !failed;
}

RunStatus tile_write_failure(const std::string &name) {
    return RunStatus::failure("%s", tile_write_message(name).c_str());
}

RunStatus copy_range(int in, off_t in_offset, int out, off_t out_offset, uint64_t length,
                     const std::string &out_name) {
    if (!copy_bytes(in, in_offset, out, out_offset, length)) return tile_write_failure(out_name);
    return {};
}
