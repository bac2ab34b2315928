// File access for the shapefile library while it fills the tile index: the
// library's own access seeks, writes and reads back through a stream for every
// shape and every table record, which costs several system calls a grid cell.
// These hooks keep the bytes written at and after one position in memory and
// write them out in large blocks; a seek costs nothing, and a read writes out
// what is held first. The files written are the same bytes.
//
// The library ignores what a close returns and only part of what a write
// does, so the hooks keep the first failure of a write, flush, seek or close
// (the file and the system's reason) for the caller, who asks after each
// close.
// The library's own messages are kept back: Kavelin writes nothing to
// standard error, and the caller's message names the file.
#include "index/index_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/run_status.h"

namespace {

constexpr size_t kHeldBytes = 1u << 20;  // bytes held before they are written out

struct IndexFile {
    std::string name;
    int fd = -1;
    uint64_t pos = 0;   // the position the library sees
    uint64_t size = 0;  // the file's length, with the bytes held
    uint64_t held_at = 0;
    std::vector<unsigned char> held;  // bytes from held_at, not yet written
    bool failed = false;              // a write failed: the library is told from then on
};

// The first failure since index_failures_reset.
bool failure_seen = false;
std::string failed_name;
int failed_error = 0;  // errno, 0 when the system gave none

void record_failure(const IndexFile &f, int error) {
    if (failure_seen) return;
    failure_seen = true;
    failed_name = f.name;
    failed_error = error;
}

IndexFile *file_of(SAFile file) {
    return reinterpret_cast<IndexFile *>(file);
}

// Writes `n` bytes at `at`; false when the file takes fewer, with the
// failure recorded.
bool write_at(IndexFile &f, const unsigned char *data, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(f.fd, data + done, n - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes nothing without an error is a full device.
            record_failure(f, put < 0 ? errno : ENOSPC);
            f.failed = true;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool write_out(IndexFile &f) {
    if (!f.held.empty() && !f.failed) write_at(f, f.held.data(), f.held.size(), f.held_at);
    f.held.clear();
    return !f.failed;
}

// The library's messages go nowhere; the caller reports the failure.
void keep_quiet(const char *) {}

SAFile index_open(const char *filename, const char *access) {
    const bool update = strchr(access, '+') != nullptr;
    int flags = O_CLOEXEC;
    if (access[0] == 'r') flags |= update ? O_RDWR : O_RDONLY;
    if (access[0] == 'w') flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    if (access[0] == 'a') flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    const int fd = open(filename, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    IndexFile *f = nullptr;
    try {
        f = new IndexFile;
        f->name = filename;
        f->held.reserve(kHeldBytes);
    } catch (const std::bad_alloc &) {
        delete f;
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->size = static_cast<uint64_t>(st.st_size);
    if (access[0] == 'a') f->pos = f->size;
    return reinterpret_cast<SAFile>(f);
}

SAOffset index_read(void *p, SAOffset size, SAOffset nmemb, SAFile file) {
    IndexFile &f = *file_of(file);
    if (size == 0 || nmemb == 0 || !write_out(f)) return 0;
    const size_t want = size * nmemb;
    size_t done = 0;
    while (done < want) {
        const ssize_t n = pread(f.fd, static_cast<unsigned char *>(p) + done, want - done,
                                static_cast<off_t>(f.pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    f.pos += done;
    return done / size;
}

SAOffset index_write(void *p, SAOffset size, SAOffset nmemb, SAFile file) {
    IndexFile &f = *file_of(file);
    const size_t bytes = size * nmemb;
    if (f.failed) return 0;
    if (bytes == 0) return nmemb;
    // Bytes that continue or overwrite the held ones join them; others start
    // a new run once the held ones are written out.
    const bool joins = !f.held.empty() && f.pos >= f.held_at &&
                       f.pos <= f.held_at + f.held.size() &&
                       f.pos - f.held_at + bytes <= kHeldBytes;
    if (!joins) {
        if (!write_out(f)) return 0;
        f.held_at = f.pos;
        if (bytes >= kHeldBytes) {
            // A large block (the index file the library writes at the end)
            // goes out as it is.
            if (!write_at(f, static_cast<unsigned char *>(p), bytes, f.pos)) return 0;
            f.pos += bytes;
            if (f.pos > f.size) f.size = f.pos;
            return nmemb;
        }
    }
    const size_t at = static_cast<size_t>(f.pos - f.held_at);
    try {
        if (at + bytes > f.held.size()) f.held.resize(at + bytes);
    } catch (const std::bad_alloc &) {
        record_failure(f, ENOMEM);
        f.failed = true;
        return 0;
    }
    memcpy(f.held.data() + at, p, bytes);
    f.pos += bytes;
    if (f.pos > f.size) f.size = f.pos;
    if (f.held.size() >= kHeldBytes && !write_out(f)) return 0;
    return nmemb;
}

SAOffset index_seek(SAFile file, SAOffset offset, int whence) {
    IndexFile &f = *file_of(file);
    if (whence == SEEK_SET) {
        f.pos = offset;
    } else if (whence == SEEK_CUR) {
        f.pos += offset;
    } else if (whence == SEEK_END) {
        f.pos = f.size + offset;
    } else {
        record_failure(f, EINVAL);
        return static_cast<SAOffset>(-1);
    }
    return 0;
}

SAOffset index_tell(SAFile file) {
    return file_of(file)->pos;
}

int index_flush(SAFile file) {
    return write_out(*file_of(file)) ? 0 : EOF;
}

int index_close(SAFile file) {
    IndexFile *f = file_of(file);
    const bool written = write_out(*f);
    const bool closed = close(f->fd) == 0;
    if (!closed) record_failure(*f, errno);
    delete f;
    return written && closed ? 0 : EOF;
}

}  // namespace

SAHooks *index_file_hooks() {
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);  // removal, messages and number parsing stay the library's
        h.FOpen = index_open;
        h.FRead = index_read;
        h.FWrite = index_write;
        h.FSeek = index_seek;
        h.FTell = index_tell;
        h.FFlush = index_flush;
        h.FClose = index_close;
        h.Error = keep_quiet;
        return h;
    }();
    return &hooks;
}

void index_failures_reset() {
    failure_seen = false;
    failed_name.clear();
    failed_error = 0;
}

bool index_write_failed() {
    return failure_seen;
}

RunStatus index_write_failure(const std::string &name) {
    const std::string &file = failure_seen ? failed_name : name;
    if (failure_seen && failed_error != 0)
        return RunStatus::failure("\nFailed to write tile index file %s: %s\n", file.c_str(),
                                  strerror(failed_error));
    return RunStatus::failure("\nFailed to write tile index file %s\n", file.c_str());
}

RunStatus check_index_written(const std::string &name) {
    if (failure_seen) return index_write_failure(name);
    return {};
}

RunStatus create_index_table(const std::string &dbfname, const char *refusal, DBFHandle *table) {
    index_failures_reset();
    DBFHandle hDBF = DBFCreateLL(dbfname.c_str(), "LDID/87", index_file_hooks());
    if (hDBF == nullptr) {
        if (RunStatus s = check_index_written(dbfname); s.failed()) return s;
        return RunStatus::failure(refusal, dbfname.c_str());
    }
    *table = hDBF;
    return {};
}

RunStatus open_index_table(const std::string &dbfname, DBFHandle *table) {
    index_failures_reset();
    DBFHandle hDBF = DBFOpenLL(dbfname.c_str(), "r+b", index_file_hooks());
    if (hDBF == nullptr) {
        if (RunStatus s = check_index_written(dbfname); s.failed()) return s;
        return RunStatus::failure("Failed to open %s for writing\n", dbfname.c_str());
    }
    *table = hDBF;
    return {};
}
