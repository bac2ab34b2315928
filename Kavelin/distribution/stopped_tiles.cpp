// The final headers of a stopped run's tiles (see stopped_tiles.h).
#include "distribution/stopped_tiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "distribution/tile_headers.h"
#include "las/las.h"

namespace {

constexpr size_t kRecordsAtOnce = 4096;

// The statistics of the first `count` records of a tile file from byte
// `offset` on, as the record loop keeps them: real coordinates by the
// template's scale factors and offsets, the return number's bits of the
// layout. False when they cannot be read.
bool stats_of_file(FILE *fp, uint64_t offset, uint64_t count, const LAS12Header &frame,
                   const LasLayout &layout, TileStats *stats) {
    const size_t length = layout.record_length;
    std::vector<unsigned char> chunk(kRecordsAtOnce * length);
    *stats = TileStats::start();
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, kRecordsAtOnce));
        if (!read_file_at(fp, offset + done * length, chunk.data(), n * length)) return false;
        for (size_t k = 0; k < n; ++k) {
            const unsigned char *record = chunk.data() + k * length;
            int32_t xyz[3];
            memcpy(xyz, record, sizeof xyz);
            const XYPair xy = {xyz[0] * frame.XScaleFactor + frame.XOffset,
                               xyz[1] * frame.YScaleFactor + frame.YOffset};
            stats->add(xy, xyz[2] * frame.ZScaleFactor + frame.ZOffset,
                       return_number(record, layout.return_mask));
        }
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
    const bool read = stats_of_file(fp, offset, whole, last.base, layout, &held->stats);
    const bool cut = ftruncate(fileno(fp), static_cast<off_t>(offset + whole * length)) == 0;
    fclose(fp);
    if (!read || !cut) return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    return {};
}

}  // namespace

RunStatus finalize_stopped_tiles(const TileNames &tileNames, const TileInfoMap &tiles,
                                 const LAS14Header &last, const LasLayout &layout,
                                 const ListInputs &inputs) {
    for (const auto &[key, t] : tiles) {
        if (t.stats.records == 0) continue;
        const std::string tile = tileNames.name(key_row(key), key_col(key));
        TileEntry held = t;
        if (RunStatus s = records_held(tile, last, layout, &held); s.failed()) return s;
        if (held.stats.records == 0) {
            remove(tile.c_str());
            continue;
        }
        if (RunStatus s = finalize_tile_header(tile, held, last, layout, inputs); s.failed())
            return s;
    }
    return {};
}
