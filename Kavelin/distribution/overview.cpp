// The overview of the tile index: every k-th record of the survey, taken
// block by block in input order, held, and written out where the record
// loop has settled the tiles' writers.
#include "distribution/overview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "distribution/extended_vlrs.h"
#include "distribution/tile_headers.h"
#include "las/las.h"

namespace {

// Records held beyond this many bytes are written out within the input.
constexpr size_t kHeldBytes = 1u << 20;
// At the end of an input, once the file exists, records held are written out
// from this many bytes on: a write for every input of a survey of many small
// inputs would cost more than the overview itself.
constexpr size_t kInputEndBytes = 64u << 10;

}  // namespace

uint64_t overview_step(uint64_t points) {
    const uint64_t least = points / kOverviewMostRecords + (points % kOverviewMostRecords != 0);
    return least > kOverviewLeastStep ? least : kOverviewLeastStep;
}

Overview::Overview(std::string name, uint64_t step, const LasLayout &layout, uint64_t first_place,
                   const laz::LaszipRecord *compressed)
    : name_(std::move(name)),
      step_(step),
      layout_(layout),
      place_(first_place),
      compressed_(compressed) {}

Overview::~Overview() {
    if (fd_ >= 0) close(fd_);
}

bool Overview::take(const unsigned char *records, size_t count, size_t length,
                    const Locator &locate) {
    const uint64_t into = place_ % step_;
    uint64_t k = into == 0 ? 0 : step_ - into;
    place_ += count;
    for (; k < count; k += step_) {
        const unsigned char *record = records + k * length;
        held_.insert(held_.end(), record, record + length);
        // The statistics of a tile, record by record in input order.
        stats_.add(locate.real(record), locate.Z(record),
                   return_number(record, layout_.return_mask));
    }
    return held_.size() >= kHeldBytes;
}

RunStatus Overview::write_failure(int error) const {
    return RunStatus::failure("%s", index_write_message(name_, error).c_str());
}

RunStatus Overview::write_bytes(const unsigned char *bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(fd_, bytes + done, n - done, static_cast<off_t>(size_ + done));
        if (put < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is a full device.
        if (put <= 0) return write_failure(put < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(put);
    }
    size_ += n;
    return {};
}

// Creates the file with what it starts with: `region`, or when it is empty
// the input's bytes before its point data (its header, any header bytes
// beyond 227 and its variable length records); a LAZ overview then the 8
// bytes of its chunk table's offset.
RunStatus Overview::write_start(int input, const LAS12Header &header, const std::string &input_name,
                                const std::vector<unsigned char> &region) {
    fd_ = open(name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return write_failure(errno);
    creator_ = input_name;
    if (!region.empty()) {
        if (RunStatus s = write_bytes(region.data(), region.size()); s.failed()) return s;
    } else {
        unsigned char chunk[65536];
        uint64_t done = 0;
        while (done < header.OffsetToData) {
            const uint64_t left = header.OffsetToData - done;
            const size_t want = left < sizeof chunk ? static_cast<size_t>(left) : sizeof chunk;
            const ssize_t got = pread(input, chunk, want, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                return RunStatus::failure(
                    "%s", ends_before_points_message(input_name, header.OffsetToData).c_str());
            if (RunStatus s = write_bytes(chunk, static_cast<size_t>(got)); s.failed()) return s;
            done += static_cast<uint64_t>(got);
        }
    }
    if (compressed_ == nullptr) return {};
    static const unsigned char pointer[8] = {};
    sequence_ = start_sequence(size_);
    return write_bytes(pointer, sizeof pointer);
}

// The records held, after those written: appended, or a LAZ overview's
// through its sequence.
RunStatus Overview::write_held() {
    RunStatus s;
    if (compressed_ == nullptr) {
        s = write_bytes(held_.data(), held_.size());
    } else {
        const int e = append_sequence(fd_, *compressed_, sequence_, held_.data(),
                                      held_.size() / layout_.record_length);
        if (e != 0) s = write_failure(e);
    }
    held_.clear();
    return s;
}

RunStatus Overview::write_out(int input, const LAS12Header &header, const std::string &input_name,
                              const std::vector<unsigned char> &region) {
    if (held_.empty()) return {};
    if (stats_.records > std::numeric_limits<uint32_t>::max())
        return RunStatus::failure("%s", overview_full_message(name_).c_str());
    if (fd_ < 0) {
        if (RunStatus s = write_start(input, header, input_name, region); s.failed()) return s;
    }
    return write_held();
}

RunStatus Overview::end_input(int input, const LAS12Header &header, const std::string &input_name,
                              const std::vector<unsigned char> &region) {
    if (fd_ >= 0 && held_.size() < kInputEndBytes) return {};
    return write_out(input, header, input_name, region);
}

// A LAS 1.4 overview carries the extended VLRs of the input whose bytes it
// starts with after its records, as a tile carries its creating input's.
RunStatus Overview::copy_extended_vlrs_of_creator(const LAS14Header &header) {
    const uint32_t count = header.NumberOfExtendedVariableLengthRecords;
    if (layout_.minor != 4 || count == 0) return {};
    FILE *fp = fdopen(dup(fd_), "r+b");
    if (fp == nullptr) return write_failure(errno);
    RunStatus s = copy_extended_vlrs(creator_, count, fp,
                                     header.StartOfFirstExtendedVariableLengthRecord, name_);
    if (fclose(fp) != 0 && !s.failed()) s = write_failure(errno);
    return s;
}

RunStatus Overview::finish(const LAS14Header &last) {
    if (fd_ < 0) return {};
    if (stats_.records > std::numeric_limits<uint32_t>::max())
        return RunStatus::failure("%s", overview_full_message(name_).c_str());
    // The file exists: the records held need no input's bytes.
    if (!held_.empty()) {
        if (RunStatus s = write_held(); s.failed()) return s;
    }
    uint64_t end = size_;
    if (compressed_ != nullptr) {
        if (const int e = finish_sequence(fd_, *compressed_, sequence_, &end); e != 0)
            return write_failure(e);
    }
    LAS14Header own{};
    const size_t header_size = layout_.header_size;
    if (pread(fd_, &own, header_size, 0) != static_cast<ssize_t>(header_size))
        return write_failure(errno);
    LAS14Header header = last;
    set_final_tile_header(&header, stats_, own, layout_);
    if (compressed_ != nullptr) set_laz_tile_fields(&header, end, layout_);
    RunStatus s = copy_extended_vlrs_of_creator(header);
    const uint64_t written = size_;
    size_ = 0;
    if (!s.failed()) s = write_bytes(reinterpret_cast<const unsigned char *>(&header), header_size);
    size_ = written;
    const int closed = close(fd_);
    const int error = errno;
    fd_ = -1;
    if (s.failed()) return s;
    if (closed != 0) return write_failure(error);
    return {};
}
