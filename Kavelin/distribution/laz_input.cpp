// A LAZ input opened for the distribution, and the bytes its tiles start
// with (see laz_input.h).
#include "distribution/laz_input.h"

#include <unistd.h>

#include <cerrno>

#include "distribution/record_gather.h"

namespace {

RunStatus laz_failure(const std::string &name, const laz::Status &s) {
    return RunStatus::failure("\n%s: %s\n", name.c_str(), s.message().c_str());
}

// Reads the input's first `bytes` bytes into `into`; false when it ends first.
bool read_start(FILE *in, unsigned char *into, size_t bytes) {
    const int fd = fileno(in);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd, into + done, bytes - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

RunStatus open_laz_input(const std::string &name, const LAS14Header &header,
                         std::unique_ptr<LazInput> &out) {
    auto input = std::make_unique<LazInput>();
    laz::Status s = laz::FileSource::open(name, input->source);
    laz::LasLayout layout;
    if (s.ok()) s = laz::read_las_layout(*input->source, layout);
    if (s.ok()) s = laz::find_laszip_record(*input->source, layout, input->record);
    const LAS12Header &h = header.base;
    if (s.ok())
        s = laz::check_laszip_record(input->record, h.PointDataFormatID, h.PointDataRecordLength);
    if (!s.ok()) return laz_failure(name, s);
    const uint64_t count = header_point_count(header);
    if (count == 0) {
        // No records: no chunks to find.
        input->by_chunks = true;
    } else if (input->record.compressor != laz::kPointwise) {
        s = laz::locate_chunks(*input->source, input->record, h.OffsetToData, count, input->table);
        if (!s.ok()) return laz_failure(name, s);
        input->by_chunks = true;
        for (const laz::ChunkEntry &c : input->table.chunks)
            input->by_chunks = input->by_chunks && c.point_count <= kMaxGatheredBlockRecords;
    }
    if (!input->by_chunks) {
        s = input->sequential.open(*input->source, input->record, h.OffsetToData, count);
        if (!s.ok()) return laz_failure(name, s);
    }
    out = std::move(input);
    return {};
}

void start_laz_reading(InputReader &reader, LazInput &input, uint64_t declared,
                       const LocateJob &job) {
    if (input.by_chunks)
        reader.start_chunks({input.source.get(), &input.record, &input.table.chunks}, declared,
                            job);
    else
        reader.start_sequential(&input.sequential, declared, job);
}

RunStatus output_region(FILE *in, const std::string &name, const LAS12Header &h, bool compressed,
                        const laz::LaszipRecord *tiles, std::vector<unsigned char> &region) {
    region.clear();
    if (!compressed && tiles == nullptr) return {};
    region.resize(h.OffsetToData);
    if (!read_start(in, region.data(), region.size()))
        return RunStatus::failure("%s", ends_before_points_message(name, h.OffsetToData).c_str());
    std::string why;
    if (compressed && !uncompressed_region(region, &why))
        return RunStatus::failure("\n%s: %s\n", name.c_str(), why.c_str());
    if (tiles != nullptr && !compressed_region(region, laz::laszip_vlr_bytes(*tiles), &why))
        return RunStatus::failure("\n%s: %s, so LAZ tiles cannot start with them\n", name.c_str(),
                                  why.c_str());
    return {};
}
