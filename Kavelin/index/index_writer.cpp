// The writer of the index's files, and its file access for the shapefile
// library: the library's own access seeks, writes and reads back through a
// stream for every shape and every table record, which costs several system
// calls a grid cell. These hooks keep the bytes written at and after one
// position in memory and write them out in large blocks; a seek costs
// nothing, and a read writes out what is held first. The files written are
// the same bytes.
//
// Each file keeps the first failure of a write, flush, seek or close (the
// file and the system's reason) in the failure record of the writer that
// opened it, which the writer asks after each step.
// The library's own messages are kept back: Kavelin writes nothing to
// standard error, and the caller's message names the file.
#include "index/index_writer.h"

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

#include "base/base.h"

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
    IndexFailure *failure = nullptr;  // the opening writer's record; none outside a writer
};

// The failure record of the writer whose call into the library is opening
// files: the library's hooks carry no context of their own, so each file
// takes the record it reports to as it is opened. Set only for the length of
// such a call (OpeningFor below), on the thread that makes it.
thread_local IndexFailure *opening_for = nullptr;

class OpeningFor {
  public:
    explicit OpeningFor(IndexFailure &failure) : outer_(opening_for) {
        opening_for = &failure;
    }
    ~OpeningFor() {
        opening_for = outer_;
    }
    OpeningFor(const OpeningFor &) = delete;
    OpeningFor &operator=(const OpeningFor &) = delete;

  private:
    IndexFailure *outer_;
};

void record_failure(const IndexFile &f, int error) {
    if (f.failure != nullptr) f.failure->keep(f.name, error);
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
        f->failure = opening_for;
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

SAHooks index_file_hooks() {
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
}

IndexWriter::IndexWriter() : hooks_(index_file_hooks()) {}

IndexWriter::~IndexWriter() {
    if (shp_ != nullptr) SHPClose(shp_);
    if (dbf_ != nullptr) DBFClose(dbf_);
}

RunStatus IndexWriter::write_failure(const std::string &name) const {
    const std::string &file = failure_.seen ? failure_.name : name;
    return RunStatus::failure(
        "%s", index_write_message(file, failure_.seen ? failure_.error : 0).c_str());
}

RunStatus IndexWriter::close(const std::string &name, bool refused) {
    if (shp_ != nullptr) SHPClose(shp_);
    if (dbf_ != nullptr) DBFClose(dbf_);
    shp_ = nullptr;
    dbf_ = nullptr;
    if (refused || failure_.seen) return write_failure(name);
    return {};
}

RunStatus IndexWriter::create_shapefile(const std::string &shpname, const char *refusal) {
    {
        const OpeningFor opening(failure_);
        shp_ = SHPCreateLL(shpname.c_str(), SHPT_POLYGON, &hooks_);
    }
    if (shp_ == nullptr) {
        if (failure_.seen) return write_failure(shpname);
        return RunStatus::failure(refusal, shpname.c_str());
    }
    return {};
}

RunStatus IndexWriter::create_table(const std::string &dbfname, const char *refusal) {
    {
        const OpeningFor opening(failure_);
        dbf_ = DBFCreateLL(dbfname.c_str(), "LDID/87", &hooks_);
    }
    if (dbf_ == nullptr) {
        if (failure_.seen) return write_failure(dbfname);
        return RunStatus::failure(refusal, dbfname.c_str());
    }
    return {};
}
