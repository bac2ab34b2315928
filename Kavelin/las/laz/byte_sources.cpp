// The byte sources: a caller's buffer, a file read with pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "laz.h"

namespace laz {

namespace {

std::string past_end(uint64_t offset, size_t count, uint64_t size) {
    return "the file ends at byte " + std::to_string(size) + ", before the " +
           std::to_string(count) + " bytes at byte " + std::to_string(offset);
}

}  // namespace

Status MemorySource::read_at(uint64_t offset, uint8_t *out, size_t count) const {
    if (offset > size_ || count > size_ - offset)
        return Status::failure(past_end(offset, count, size_));
    if (count != 0) std::memcpy(out, data_ + offset, count);
    return {};
}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

Status FileSource::open(const std::string &path, std::unique_ptr<FileSource> &out) {
    std::unique_ptr<FileSource> f(new FileSource());
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd_ < 0) return Status::failure("cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(f->fd_, &st) != 0)
        return Status::failure("cannot read " + path + ": " + std::strerror(errno));
    f->size_ = static_cast<uint64_t>(st.st_size);
    out = std::move(f);
    return {};
}

Status FileSource::read_at(uint64_t offset, uint8_t *out, size_t count) const {
    if (offset > size_ || count > size_ - offset)
        return Status::failure(past_end(offset, count, size_));
    while (count > 0) {
        const ssize_t n = pread(fd_, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) return Status::failure(past_end(offset, count, size_));
        out += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

}  // namespace laz
