// The final headers of a stopped run's tiles (see stopped_tiles.h).
#include "distribution/stopped_tiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "distribution/tile_headers.h"
#include "las/las.h"

namespace {

constexpr size_t kRecordsAtOnce = 4096;

// Adds to `stats` the `count` records at `records`, as the record loop
// keeps them: real coordinates by the template's scale factors and offsets,
// the return number's bits of the layout.
void add_records(const unsigned char *records, size_t count, const LAS12Header &frame,
                 const LasLayout &layout, TileStats *stats) {
    for (size_t k = 0; k < count; ++k) {
        const unsigned char *record = records + k * layout.record_length;
        int32_t xyz[3];
        memcpy(xyz, record, sizeof xyz);
        const XYPair xy = {xyz[0] * frame.XScaleFactor + frame.XOffset,
                           xyz[1] * frame.YScaleFactor + frame.YOffset};
        stats->add(xy, xyz[2] * frame.ZScaleFactor + frame.ZOffset,
                   return_number(record, layout.return_mask));
    }
}

// Adds to `stats` the first `count` records of a tile file from byte
// `offset` on. False when they cannot be read.
bool add_file_records(FILE *fp, uint64_t offset, uint64_t count, const LAS12Header &frame,
                      const LasLayout &layout, TileStats *stats) {
    const size_t length = layout.record_length;
    std::vector<unsigned char> chunk(kRecordsAtOnce * length);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, kRecordsAtOnce));
        if (!read_file_at(fp, offset + done * length, chunk.data(), n * length)) return false;
        add_records(chunk.data(), n, frame, layout, stats);
        done += n;
    }
    return true;
}

// The entry of a tile for the records its file holds: `held` when the file
// holds them all; else its whole records, read from it, the file cut after
// the last of them.
RunStatus records_held(const std::string &tile, const LAS14Header &last, const LasLayout &layout,
                       TileEntry *held) {
    FILE *fp = fopen(tile.c_str(), "r+b");
    LAS14Header own;
    struct stat st;
    if (fp == nullptr || fstat(fileno(fp), &st) != 0 ||
        !read_las_header(fp, &own, layout.header_size)) {
        if (fp != nullptr) fclose(fp);
        return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    }
    const uint64_t offset = own.base.OffsetToData;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t length = layout.record_length;
    if (size >= offset && (size - offset) / length >= held->stats.records) {
        fclose(fp);
        return {};
    }
    const uint64_t whole = size >= offset ? (size - offset) / length : 0;
    held->stats = TileStats::start();
    const bool read = add_file_records(fp, offset, whole, last.base, layout, &held->stats);
    const bool cut = ftruncate(fileno(fp), static_cast<off_t>(offset + whole * length)) == 0;
    fclose(fp);
    if (!read || !cut) return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    return {};
}

// The same for a LAZ tile of the LASzip record `record`: the records its
// sequence holds when its file holds them all; else those of its chunks,
// decoded, and its whole records in wait, the sequence cut after the last.
RunStatus laz_records_held(const std::string &tile, const LAS14Header &last,
                           const LasLayout &layout, const laz::LaszipRecord &record,
                           TileEntry *held) {
    FILE *fp = fopen(tile.c_str(), "rb");
    struct stat st;
    if (fp == nullptr || fstat(fileno(fp), &st) != 0) {
        if (fp != nullptr) fclose(fp);
        return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    }
    LazSequence &s = held->laz;
    const uint64_t length = layout.record_length;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t whole = size >= s.waiting_at ? (size - s.waiting_at) / length : 0;
    uint64_t in_chunks = 0;
    for (const laz::ChunkEntry &c : s.chunks) in_chunks += c.point_count;
    if (whole >= s.waiting && in_chunks + s.waiting == held->stats.records) {
        fclose(fp);
        return {};
    }
    s.waiting = std::min(s.waiting, whole);
    held->stats = TileStats::start();
    bool read = true;
    std::vector<unsigned char> packed;
    std::vector<unsigned char> records;
    for (const laz::ChunkEntry &c : s.chunks) {
        packed.resize(static_cast<size_t>(c.byte_count));
        records.resize(static_cast<size_t>(c.point_count * length));
        read =
            read_file_at(fp, c.offset, packed.data(), packed.size()) &&
            laz::decode_chunk(record, packed.data(), packed.size(), c.point_count, records.data())
                .ok();
        if (!read) break;
        add_records(records.data(), static_cast<size_t>(c.point_count), last.base, layout,
                    &held->stats);
    }
    if (read) read = add_file_records(fp, s.waiting_at, s.waiting, last.base, layout, &held->stats);
    fclose(fp);
    if (!read) return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    return {};
}

}  // namespace

RunStatus finalize_stopped_tiles(const TileNames &tileNames, const TileInfoMap &tiles,
                                 const LAS14Header &last, const LasLayout &layout,
                                 const ListInputs &inputs, const laz::LaszipRecord *compressed) {
    for (const auto &[key, t] : tiles) {
        if (t.stats.records == 0) continue;
        const std::string tile = tileNames.name(key_row(key), key_col(key));
        TileEntry held = t;
        RunStatus found = compressed != nullptr
                              ? laz_records_held(tile, last, layout, *compressed, &held)
                              : records_held(tile, last, layout, &held);
        if (found.failed()) return found;
        if (held.stats.records == 0) {
            remove(tile.c_str());
            continue;
        }
        LazEnd end;
        if (compressed != nullptr) {
            const int fd = open(tile.c_str(), O_RDWR | O_CLOEXEC);
            end.error = fd < 0 ? errno : finish_sequence(fd, *compressed, held.laz, &end.end);
            if (fd >= 0 && close(fd) != 0 && end.error == 0) end.error = errno;
        }
        RunStatus s = finalize_tile_header(tile, held, last, layout, inputs,
                                           compressed != nullptr ? &end : nullptr);
        if (s.failed()) return s;
    }
    return {};
}
