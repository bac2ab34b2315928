// A merge task: joins the parts' files of its share of the tiles into final
// tile files, each written under a temporary name in the prefix's folder
// (the driver renames them once every task has succeeded).
//
// A final tile is the bytes before the point data of the first part (in
// list order) holding the tile, which are those of the input that created
// it, then the records of every part in list order, copied in the kernel;
// its header is the last input's, with the counts, counts by return and
// extent combined from the parts' tile headers and the layout fields of the
// tile's own bytes, as the single run finalizes a tile. A LAS 1.4 tile ends
// with the extended VLRs that the first part's file carries after its records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Kavelin.h"
#include "dead_runs.h"
#include "files.h"
#include "merge.h"
#include "plan_file.h"
#include "run/messages.h"
#include "task.h"
#include "task_record.h"
#include "test_hooks.h"
#include "tile_share.h"
#include "work_folder.h"

namespace {

// A part's file of the tile being merged.
struct Held {
    std::string path;
    int fd = -1;
    LAS14Header header{};  // as many bytes as the layout's header
    off_t size = 0;
    uint64_t records_end = 0;     // where its point records end
    uint64_t extended_bytes = 0;  // of its extended VLRs, after the records (LAS 1.4)
};

struct MergeContext {
    const std::string *work;
    const DistPlan *plan;
    LAS14Header last{};  // the header of the list's last input, as its part read it
    LasLayout layout;
    std::vector<TileNames> part_names;
    TileNames final_names;
    std::vector<std::string> *used;  // the parts' files merged
};

void close_all(std::vector<Held> &held) {
    for (Held &h : held) {
        if (h.fd >= 0) close(h.fd);
        h.fd = -1;
    }
}

// Opens the parts' files of the tile, in list order, and reads their headers.
RunStatus open_holders(const MergeContext &c, const RunTile &tile, std::vector<Held> &held) {
    const uint16_t row = key_row(tile.key);
    const uint16_t col = key_col(tile.key);
    const size_t header_size = c.layout.header_size;
    held.resize(tile.holders.size());
    for (size_t k = 0; k < held.size(); ++k) {
        Held &h = held[k];
        h.path = c.part_names[tile.holders[k]].name(row, col);
        h.fd = open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (h.fd < 0 || fstat(h.fd, &st) != 0 ||
            pread(h.fd, &h.header, header_size, 0) != static_cast<ssize_t>(header_size))
            return RunStatus::failure("\nCannot read the header of part tile file %s\n",
                                      h.path.c_str());
        h.size = st.st_size;
    }
    return {};
}

// The final tile's header in `out`: the last input's, with the statistics
// combined from the parts' tile headers, and its record count in `records`.
// The extremes are taken in list order with the strict comparisons of the
// distribution, so that they are the very values a single pass over the
// records keeps. Fails when the tile would hold more records than a tile can.
RunStatus combined_header(const MergeContext &c, const std::vector<Held> &held,
                          const std::string &final_name, LAS14Header &out, TileCount &records) {
    out = c.last;
    const LAS14Header &own = held.front().header;
    TileStruct combined{};
    double lo[3] = {own.base.MinX, own.base.MinY, own.base.MinZ};
    double hi[3] = {own.base.MaxX, own.base.MaxY, own.base.MaxZ};
    bool beyond = false;  // the count passes what 64 bits hold
    for (const Held &h : held) {
        const TileCount n = header_point_count(h.header);
        beyond = beyond || n > UINT64_MAX - combined.nPts;
        combined.nPts += n;
        for (int k = 0; k < 15; ++k)
            combined.Ret[k] += c.layout.minor == 4 ? h.header.NumberOfPointsByReturn[k]
                               : k < 5             ? h.header.base.NumberOfPointsByReturn[k]
                                                   : 0;
        const double part_lo[3] = {h.header.base.MinX, h.header.base.MinY, h.header.base.MinZ};
        const double part_hi[3] = {h.header.base.MaxX, h.header.base.MaxY, h.header.base.MaxZ};
        for (int k = 0; k < 3; ++k) {
            lo[k] = part_lo[k] < lo[k] ? part_lo[k] : lo[k];
            hi[k] = part_hi[k] > hi[k] ? part_hi[k] : hi[k];
        }
    }
    if (beyond || combined.nPts > c.layout.tile_limit)
        return RunStatus::failure("%s", tile_full_message(final_name).c_str());
    combined.Xmin = lo[0];
    combined.Ymin = lo[1];
    combined.Zmin = lo[2];
    combined.Xmax = hi[0];
    combined.Ymax = hi[1];
    combined.Zmax = hi[2];
    set_final_tile_header(&out, combined, own, c.layout);
    records = combined.nPts;
    return {};
}

// True when a part's tile file holds exactly its header region, the records
// its header counts and, in LAS 1.4, its extended VLRs right after them.
bool part_tile_whole(const MergeContext &c, Held &h) {
    const LAS12Header &b = h.header.base;
    if (b.OffsetToData < c.layout.header_size) return false;
    h.records_end = b.OffsetToData + header_point_count(h.header) * c.layout.record_length;
    const uint64_t size = static_cast<uint64_t>(h.size);
    if (c.layout.minor == 4 && h.header.NumberOfExtendedVariableLengthRecords > 0) {
        if (h.header.StartOfFirstExtendedVariableLengthRecord != h.records_end ||
            size < h.records_end)
            return false;
        h.extended_bytes = size - h.records_end;
        return true;
    }
    return size == h.records_end;
}

// Fails when a part's file of the tile does not hold the records its header gives.
RunStatus check_holders(const MergeContext &c, std::vector<Held> &held) {
    for (Held &h : held) {
        if (!part_tile_whole(c, h))
            return RunStatus::failure(
                "\nPart tile file %s does not hold the records its header gives\n",
                h.path.c_str());
    }
    return {};
}

// Writes the final tile's bytes to `fd` (the file `temporary`): its header
// `out`, the bytes before the point data of the first part's file, then
// every part's records, and in LAS 1.4 the extended VLRs of the input that
// created the tile, which the first part holding it carries after its records.
RunStatus write_tile_bytes(const MergeContext &c, const std::vector<Held> &held,
                           const LAS14Header &out, int fd, const std::string &temporary) {
    const Held &first = held.front();
    const LAS12Header &own = first.header.base;
    const size_t header_size = c.layout.header_size;
    if (pwrite(fd, &out, header_size, 0) != static_cast<ssize_t>(header_size))
        return tile_write_failure(temporary);
    if (const RunStatus s =
            copy_range(first.fd, static_cast<off_t>(header_size), fd,
                       static_cast<off_t>(header_size), own.OffsetToData - header_size, temporary);
        s.failed())
        return s;
    off_t at = own.OffsetToData;
    for (const Held &h : held) {
        const uint64_t bytes = h.records_end - h.header.base.OffsetToData;
        if (const RunStatus s =
                copy_range(h.fd, h.header.base.OffsetToData, fd, at, bytes, temporary);
            s.failed())
            return s;
        at += static_cast<off_t>(bytes);
    }
    if (first.extended_bytes == 0) return {};
    return copy_range(first.fd, static_cast<off_t>(first.records_end), fd, at,
                      first.extended_bytes, temporary);
}

// Writes the final tile's bytes under `temporary`, and its record count in `records`.
RunStatus merge_tile(const MergeContext &c, const RunTile &tile, const std::string &final_name,
                     const std::string &temporary, TileCount &records) {
    std::vector<Held> held;
    LAS14Header out;
    TileCount count = 0;
    RunStatus ready = open_holders(c, tile, held);
    if (!ready.failed()) ready = combined_header(c, held, final_name, out, count);
    if (!ready.failed()) ready = check_holders(c, held);
    if (ready.failed()) {
        close_all(held);
        return ready;
    }

    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        close_all(held);
        return RunStatus::failure("\nCannot create the temporary tile file %s: %s\n",
                                  temporary.c_str(), strerror(errno));
    }
    RunStatus written = write_tile_bytes(c, held, out, fd, temporary);
    close_all(held);
    if (close(fd) != 0 && !written.failed()) written = tile_write_failure(temporary);
    if (written.failed()) {
        unlink(temporary.c_str());
        return written;
    }
    // The parts' files are removed once the whole share is merged and
    // recorded: until then, a task run again needs them.
    if (!c.plan->keep_part_tiles) {
        for (const Held &h : held) c.used->push_back(h.path);
    }
    records = count;
    return {};
}

// What every tile of the share takes from the plan and the parts: the names,
// the record length, and the last input's header, which the last part wrote.
RunStatus start_context(const std::string &work, const DistPlan &plan, MergeContext &c) {
    c.work = &work;
    c.plan = &plan;
    c.layout = inputs_layout(plan.survey);
    c.final_names = final_tile_names(plan);
    for (size_t p = 0; p < plan.parts.size(); ++p)
        c.part_names.push_back(part_tile_names(work, p, plan.grid));
    const std::string header_path = part_header_path(work, plan.parts.size() - 1);
    std::string header;
    if (!read_whole_file(header_path, header) || header.size() != c.layout.header_size)
        return RunStatus::failure("\nCannot read the last input's header from %s\n",
                                  header_path.c_str());
    memcpy(&c.last, header.data(), header.size());
    return {};
}

}  // namespace

RunStatus run_merge(const std::string &work, uint32_t task) {
    DistPlan plan;
    if (const RunStatus s = read_plan_file(plan_path(work), plan); s.failed()) return s;
    if (task >= plan.merge_tasks)
        return RunStatus::failure("\nThe plan in %s has no merge task %u\n", work.c_str(),
                                  task + 1);
    // A task whose driver has already gone ends before it holds the run's
    // lock, as a part does.
    end_with_the_driver();
    hold_work_folder(work);
    keep_report_room(4 * PATH_MAX);  // a message naming a file
    std::vector<RunTile> tiles;
    if (const RunStatus s = gather_run_tiles(work, plan, tiles); s.failed()) return s;
    size_t first = 0;
    size_t last = 0;
    merge_share(tiles, plan.merge_tasks, task, &first, &last);

    const std::string folder = merge_folder(work, task);
    remove_task_record(folder);
    const std::string attempt = attempt_suffix();
    std::vector<std::string> used;
    std::vector<RecordedFile> wrote;
    MergeContext c;
    c.used = &used;
    if (const RunStatus s = start_context(work, plan, c); s.failed()) return s;

    std::string result;
    bool merged_one = false;
    for (size_t k = first; k < last; ++k) {
        const RunTile &t = tiles[k];
        TileCount count = 0;
        if (!t.holders.empty()) {
            const std::string final_name = c.final_names.name(key_row(t.key), key_col(t.key));
            // Written under a name of this attempt's, then renamed: an earlier
            // attempt that still runs somewhere never truncates a finished file.
            const std::string temporary = temporary_tile_name(final_name, plan.run_id);
            const std::string mine = temporary + attempt;
            if (const RunStatus s = merge_tile(c, t, final_name, mine, count); s.failed())
                return s;
            if (rename(mine.c_str(), temporary.c_str()) != 0) {
                unlink(mine.c_str());
                return RunStatus::failure("\nCannot rename %s to %s: %s\n", mine.c_str(),
                                          temporary.c_str(), strerror(errno));
            }
            wrote.push_back({temporary, final_name});
        }
        result += tile_count_line(t.key, count);
        if (count > 0 && !merged_one) {
            merged_one = true;
            const RunStatus s = test_hook_point(merge_folder(work, task), "merge", task);
            if (s.failed()) return s;
        }
    }
    result += "end\n";
    const std::string path = merge_result_path(work, task);
    if (const RunStatus s = write_whole_file(path, result); s.failed()) return s;
    fflush(stdout);
    wrote.push_back({path, ""});
    wrote.push_back({merge_stdout_path(work, task), ""});
    const RunStatus recorded =
        write_task_record(folder, task_command(program_path(), work, "merge", task), wrote,
                          "merge task " + std::to_string(task + 1));
    if (recorded.failed()) return recorded;
    if (const RunStatus s = test_pause_point(folder, "merge", task); s.failed()) return s;
    for (const std::string &name : used) unlink(name.c_str());
    return {};
}
