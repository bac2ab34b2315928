// Joining the parts' files of one output: their headers combined as a single
// pass over the records combines them, their bytes copied in the kernel.
#include "merge/join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/base.h"
#include "tasks/files.h"
#include "tasks/work_folder.h"

namespace {

// Opens the parts' files, in list order, and reads their headers.
RunStatus open_parts(const std::vector<std::string> &paths, size_t header_size,
                     std::vector<PartFile> &parts) {
    parts.resize(paths.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        PartFile &p = parts[k];
        p.path = paths[k];
        p.fd = open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (p.fd < 0 || fstat(p.fd, &st) != 0 ||
            pread(p.fd, &p.header, header_size, 0) != static_cast<ssize_t>(header_size))
            return RunStatus::failure("\nCannot read the header of part tile file %s\n",
                                      p.path.c_str());
        p.size = st.st_size;
    }
    return {};
}

// The join's header in joined.header: the last input's, with the statistics
// combined from the parts' headers, and its record count. The parts are
// merged in list order, as the distribution merges runs, so that the
// statistics are the very values a single pass over the records keeps.
// Fails when the output would hold more records than a file of the layout
// can.
RunStatus combine_headers(const LAS14Header &last, const std::string &final_name,
                          JoinedFile &joined) {
    const LasLayout &layout = joined.layout;
    const LAS14Header &own = joined.parts.front().header;
    TileStats combined = header_stats(own, layout);
    bool beyond = false;  // the count passes what 64 bits hold
    for (size_t k = 1; k < joined.parts.size(); ++k) {
        const TileStats part = header_stats(joined.parts[k].header, layout);
        beyond = beyond || part.records > UINT64_MAX - combined.records;
        combined.merge(part);
    }
    if (beyond || combined.records > layout.tile_limit)
        return RunStatus::failure("%s", tile_full_message(final_name).c_str());
    joined.header = last;
    set_final_tile_header(&joined.header, combined, own, layout);
    joined.records = combined.records;
    return {};
}

// True when a part's file holds exactly its header region, the records its
// header counts and, in LAS 1.4, its extended VLRs right after them.
bool part_file_whole(const LasLayout &layout, PartFile &p) {
    const LAS12Header &b = p.header.base;
    if (b.OffsetToData < layout.header_size) return false;
    p.records_end = b.OffsetToData + header_point_count(p.header) * layout.record_length;
    const uint64_t size = static_cast<uint64_t>(p.size);
    if (layout.minor == 4 && p.header.NumberOfExtendedVariableLengthRecords > 0) {
        if (p.header.StartOfFirstExtendedVariableLengthRecord != p.records_end ||
            size < p.records_end)
            return false;
        p.extended_bytes = size - p.records_end;
        return true;
    }
    return size == p.records_end;
}

}  // namespace

JoinedFile::~JoinedFile() {
    for (PartFile &p : parts) {
        if (p.fd >= 0) close(p.fd);
    }
}

RunStatus read_part_files(const std::vector<std::string> &paths, const LAS14Header &last,
                          const LasLayout &layout, const std::string &final_name,
                          JoinedFile &joined) {
    joined.layout = layout;
    if (RunStatus s = open_parts(paths, layout.header_size, joined.parts); s.failed()) return s;
    if (RunStatus s = combine_headers(last, final_name, joined); s.failed()) return s;
    for (PartFile &p : joined.parts) {
        if (!part_file_whole(layout, p))
            return RunStatus::failure(
                "\nPart tile file %s does not hold the records its header gives\n", p.path.c_str());
    }
    return {};
}

bool write_joined(const JoinedFile &joined, int fd) {
    const PartFile &first = joined.parts.front();
    const uint64_t offset = first.header.base.OffsetToData;
    const size_t header_size = joined.layout.header_size;
    if (pwrite(fd, &joined.header, header_size, 0) != static_cast<ssize_t>(header_size))
        return false;
    if (!copy_bytes(first.fd, static_cast<off_t>(header_size), fd, static_cast<off_t>(header_size),
                    offset - header_size))
        return false;
    off_t at = static_cast<off_t>(offset);
    for (const PartFile &p : joined.parts) {
        const uint64_t bytes = p.records_end - p.header.base.OffsetToData;
        if (!copy_bytes(p.fd, static_cast<off_t>(p.header.base.OffsetToData), fd, at, bytes))
            return false;
        at += static_cast<off_t>(bytes);
    }
    return first.extended_bytes == 0 || copy_bytes(first.fd, static_cast<off_t>(first.records_end),
                                                   fd, at, first.extended_bytes);
}

namespace {

// Reads `bytes` bytes at `offset` of `fd`; false when it ends first.
bool read_exactly(int fd, unsigned char *into, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The final header and the bytes before the point data of the compressed
// join in `region`, and the 8 bytes of the chunk table's offset after them.
bool write_compressed_start(const JoinedFile &joined, int fd, const laz::LaszipRecord &record,
                            std::vector<unsigned char> &region) {
    const PartFile &first = joined.parts.front();
    region.resize(first.header.base.OffsetToData);
    if (!read_exactly(first.fd, region.data(), region.size(), 0)) return false;
    const std::vector<uint8_t> vlr = laz::laszip_vlr_bytes(record);
    std::string why;
    if (!compressed_region(region, vlr, &why)) {
        errno = EINVAL;
        return false;
    }
    LAS14Header header = joined.header;
    set_compressed_fields(&header, static_cast<uint32_t>(vlr.size()));
    memcpy(region.data(), &header, joined.layout.header_size);
    region.resize(region.size() + 8, 0);
    return pwrite(fd, region.data(), region.size(), 0) == static_cast<ssize_t>(region.size());
}

// Every part's records, in list order, into the join's sequence: read a
// chunk at a time across the parts' ends, each full chunk encoded at once.
bool append_parts(const JoinedFile &joined, int fd, const laz::LaszipRecord &record,
                  LazSequence &sequence) {
    const size_t length = joined.layout.record_length;
    std::vector<unsigned char> chunk(static_cast<size_t>(record.chunk_size) * length);
    size_t held = 0;
    for (const PartFile &p : joined.parts) {
        uint64_t at = p.header.base.OffsetToData;
        uint64_t left = (p.records_end - at) / length;
        while (left > 0) {
            const uint64_t room = record.chunk_size - held;
            const uint64_t take = left < room ? left : room;
            if (!read_exactly(p.fd, chunk.data() + held * length, take * length, at)) return false;
            held += take;
            at += take * length;
            left -= take;
            if (held < record.chunk_size) continue;
            if ((errno = append_sequence(fd, record, sequence, chunk.data(), held)) != 0)
                return false;
            held = 0;
        }
    }
    return held == 0 || (errno = append_sequence(fd, record, sequence, chunk.data(), held)) == 0;
}

}  // namespace

bool write_joined_compressed(const JoinedFile &joined, int fd, const laz::LaszipRecord &record) {
    std::vector<unsigned char> region;
    if (!write_compressed_start(joined, fd, record, region)) return false;
    LazSequence sequence = start_sequence(region.size() - 8);
    if (!append_parts(joined, fd, record, sequence)) return false;
    uint64_t end = 0;
    if ((errno = finish_sequence(fd, record, sequence, &end)) != 0) return false;
    const PartFile &first = joined.parts.front();
    if (first.extended_bytes != 0 && !copy_bytes(first.fd, static_cast<off_t>(first.records_end),
                                                 fd, static_cast<off_t>(end), first.extended_bytes))
        return false;
    LAS14Header header;
    memcpy(&header, region.data(), joined.layout.header_size);
    set_laz_tile_fields(&header, end, joined.layout);
    const size_t header_size = joined.layout.header_size;
    return pwrite(fd, &header, header_size, 0) == static_cast<ssize_t>(header_size);
}

RunStatus read_last_header(const std::string &work, const DistPlan &plan, const LasLayout &layout,
                           LAS14Header &last) {
    const std::string path = part_header_path(work, plan.parts.size() - 1);
    std::string header;
    if (!read_whole_file(path, header) || header.size() != layout.header_size)
        return RunStatus::failure("\nCannot read the last input's header from %s\n", path.c_str());
    memcpy(&last, header.data(), header.size());
    return {};
}
