// The final header of every tile file: its own point count, counts by return
// number and extent, under the last input's header.
#include "distribution/tile_headers.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base.h"
#include "distribution/extended_vlrs.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"
#include "plan/plan.h"

const char kGeneratingSoftware[24] = "Vostrel_LiDAR Utilities";

void set_final_tile_header(LAS14Header *header, const TileStats &stats, const LAS14Header &own,
                           const LasLayout &layout) {
    LAS12Header *h = &header->base;
    // The text and its terminating zero; the field's last bytes stay the template's.
    static_assert(sizeof h->GeneratingSoftware >= sizeof kGeneratingSoftware);
    memcpy(h->GeneratingSoftware, kGeneratingSoftware, sizeof kGeneratingSoftware);
    if (layout.minor == 4) {
        // The 64-bit counts, and the legacy ones by their rule.
        // Returns 1 to 15: returns[0] counts the records without one.
        const TileCount *by_return = stats.returns + 1;
        header->NumberOfPointRecords = stats.records;
        memcpy(header->NumberOfPointsByReturn, by_return, sizeof header->NumberOfPointsByReturn);
        const LegacyCounts legacy = legacy_counts(layout.format, stats.records, by_return);
        h->NumberOfPointReturns = legacy.points;
        memcpy(h->NumberOfPointsByReturn, legacy.by_return, sizeof legacy.by_return);
    } else {
        // At most 4294967295 records (the tile's limit); returns 1 to 5.
        h->NumberOfPointReturns = static_cast<uint32_t>(stats.records);
        for (int k = 0; k < 5; ++k)
            h->NumberOfPointsByReturn[k] = static_cast<uint32_t>(stats.returns[k + 1]);
    }
    h->MaxX = stats.high[0];
    h->MinX = stats.low[0];
    h->MaxY = stats.high[1];
    h->MinY = stats.low[1];
    h->MaxZ = stats.Zmax;
    h->MinZ = stats.Zmin;
    // The tile keeps the layout fields of the input that created it, so its
    // header always agrees with where its records are.
    h->HeaderSize = own.base.HeaderSize;
    h->OffsetToData = own.base.OffsetToData;
    h->NumberOfVariableLengthRecords = own.base.NumberOfVariableLengthRecords;
    if (layout.minor >= 3) header->StartOfWaveformDataPacketRecord = 0;
    if (layout.minor == 4) {
        const uint32_t count = own.NumberOfExtendedVariableLengthRecords;
        header->NumberOfExtendedVariableLengthRecords = count;
        header->StartOfFirstExtendedVariableLengthRecord =
            count == 0 ? 0 : own.base.OffsetToData + stats.records * layout.record_length;
    }
}

void set_laz_tile_fields(LAS14Header *header, uint64_t points_end, const LasLayout &layout) {
    LAS12Header *h = &header->base;
    h->PointDataFormatID =
        static_cast<uint8_t>(plain_format(h->PointDataFormatID) | kCompressionBit);
    if (layout.minor == 4 && header->NumberOfExtendedVariableLengthRecords > 0)
        header->StartOfFirstExtendedVariableLengthRecord = points_end;
}

TileStats header_stats(const LAS14Header &header, const LasLayout &layout) {
    const LAS12Header &h = header.base;
    TileStats stats = TileStats::start();
    stats.low = XYPair{h.MinX, h.MinY};
    stats.high = XYPair{h.MaxX, h.MaxY};
    stats.Zmin = h.MinZ;
    stats.Zmax = h.MaxZ;
    stats.records = header_point_count(header);
    for (unsigned k = 1; k < kReturnSlots; ++k)
        stats.returns[k] = layout.minor == 4 ? header.NumberOfPointsByReturn[k - 1]
                           : k <= 5          ? h.NumberOfPointsByReturn[k - 1]
                                             : 0;
    return stats;
}

RunStatus finalize_tile_header(const std::string &tile, const TileEntry &t, const LAS14Header &last,
                               const LasLayout &layout, const ListInputs &inputs,
                               const LazEnd *laz_end) {
    const char *name = tile.c_str();
    FILE *fp = fopen(name, "r+b");
    if (fp == nullptr)
        return RunStatus::failure("\nFailed to open tile file %s to write its header\n", name);
    LAS14Header own;
    if (!read_las_header(fp, &own, layout.header_size)) {
        fclose(fp);
        return RunStatus::failure("%s", tile_header_unread_message(tile).c_str());
    }
    LAS14Header header = last;
    set_final_tile_header(&header, t.stats, own, layout);
    if (laz_end != nullptr) {
        if (laz_end->error != 0) {
            fclose(fp);
            return RunStatus::failure("\nFailed to write point records to tile file %s\n", name);
        }
        set_laz_tile_fields(&header, laz_end->end, layout);
    }
    if (layout.minor == 4 && own.NumberOfExtendedVariableLengthRecords > 0) {
        const std::string *creator = inputs.at(t.creator);
        RunStatus copied =
            creator == nullptr
                ? RunStatus::failure("\nNo input of the list created tile file %s\n", name)
                : copy_extended_vlrs(*creator, own.NumberOfExtendedVariableLengthRecords, fp,
                                     header.StartOfFirstExtendedVariableLengthRecord, tile);
        if (copied.failed()) {
            fclose(fp);
            return copied;
        }
    }

    const bool written = write_las_header(fp, header, layout.header_size) && fflush(fp) == 0;
    if (fclose(fp) != 0 || !written)
        return RunStatus::failure("\nFailed to write the header of tile file %s\n", name);
    return {};
}

namespace {

// Tile headers for each thread of the final pass at least: a thread costs
// about what the headers of a few tiles do.
constexpr size_t kHeadersPerThread = 64;

// Writes the last chunk and the chunk table of every LAZ tile that holds
// records, in tile order, on `threads` threads at once; each tile's outcome
// by its place in that order. A stop signal ends it before the next tile
// unless it goes `through_stops` (those not reached are left as they are; the
// header pass stops before them).
std::vector<LazEnd> finish_laz_tiles(const TileNames &tileNames, const TileInfoMap &tiles,
                                     const laz::LaszipRecord &record, unsigned threads,
                                     bool through_stops) {
    std::vector<std::pair<std::string, const LazSequence *>> todo;
    for (const auto &[key, t] : tiles) {
        if (t.stats.records != 0)
            todo.emplace_back(tileNames.name(key_row(key), key_col(key)), &t.laz);
    }
    std::vector<LazEnd> ends(todo.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k;
             (k = next++) < todo.size() && (through_stops || stop_signal_caught() == 0);) {
            const int fd = open(todo[k].first.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                ends[k].error = errno;
                continue;
            }
            ends[k].error = finish_sequence(fd, record, *todo[k].second, &ends[k].end);
            if (close(fd) != 0 && ends[k].error == 0) ends[k].error = errno;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < threads && k < todo.size(); ++k) helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers) t.join();
    return ends;
}

}  // namespace

RunStatus finalize_tile_headers(const TileNames &tileNames, const TileInfoMap &tiles,
                                const LAS14Header &last, const LasLayout &layout,
                                const ListInputs &inputs, const laz::LaszipRecord *compressed,
                                unsigned threads, bool through_stops) {
    std::vector<LazEnd> laz_ends;
    if (compressed != nullptr)
        laz_ends = finish_laz_tiles(tileNames, tiles, *compressed, threads, through_stops);
    // The tiles that hold records, rows from the south and, within a row,
    // columns from the west.
    std::vector<std::pair<uint32_t, const TileEntry *>> todo;
    for (const auto &[key, t] : tiles) {
        if (t.stats.records != 0) todo.emplace_back(key, &t);
    }
    // Taken in that order by up to `threads` threads at once; once a tile has
    // failed (or a stop signal was caught before it) no further tile is
    // begun, and the failure of the first in the order is the pass's: every
    // tile before it has its final header, as when they are written one
    // after the other.
    std::vector<RunStatus> failures(todo.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto header = [&](size_t k) {
        if (!through_stops) {
            if (RunStatus s = stop_point(tileNames.prefix); s.failed()) return s;
        }
        const uint32_t key = todo[k].first;
        return finalize_tile_header(tileNames.name(key_row(key), key_col(key)), *todo[k].second,
                                    last, layout, inputs,
                                    compressed != nullptr ? &laz_ends[k] : nullptr);
    };
    auto work = [&] {
        for (size_t k; !failed.load() && (k = next++) < todo.size();) {
            RunStatus s;
            try {
                s = header(k);
            } catch (const std::exception &e) {
                // The C++ library's failure (no memory left), as the run's
                // last guard reports it.
                s = unforeseen_failure(e.what());
            }
            if (s.failed()) {
                failures[k] = std::move(s);
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t k = 1; k < threads && k * kHeadersPerThread < todo.size(); ++k)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        // No thread more: those started and this one write the headers.
    }
    work();
    for (std::thread &t : helpers) t.join();
    for (RunStatus &s : failures) {
        if (s.failed()) return std::move(s);
    }
    return {};
}
