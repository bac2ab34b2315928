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

#include "dist.h"
#include "run/messages.h"

bool copy_range(int in, off_t in_offset, int out, off_t out_offset, uint64_t length) {
    bool in_kernel = true;
    std::unique_ptr<char[]> buffer;
    constexpr size_t kBufferBytes = 1u << 20;
    while (length > 0) {
        if (in_kernel) {
            const size_t chunk = length < (1u << 30) ? static_cast<size_t>(length) : (1u << 30);
            const ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, chunk, 0);
            if (n > 0) {
                length -= static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) return false;  // the input ends first
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                return false;
            in_kernel = false;  // not between these files: copy through a buffer
            buffer.reset(new char[kBufferBytes]);
            continue;
        }
        const size_t chunk = length < kBufferBytes ? static_cast<size_t>(length) : kBufferBytes;
        const ssize_t got = pread(in, buffer.get(), chunk, in_offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer.get() + done, static_cast<size_t>(got - done),
                                       out_offset + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        in_offset += got;
        out_offset += got;
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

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

// Writes the final tile's bytes under `temporary`, and its record count in `records`.
RunStatus merge_tile(const MergeContext &c, const RunTile &tile, const std::string &final_name,
                     const std::string &temporary, TileCount &records) {
    const uint16_t row = key_row(tile.key);
    const uint16_t col = key_col(tile.key);
    const size_t header_size = c.layout.header_size;
    std::vector<Held> held(tile.holders.size());
    for (size_t k = 0; k < held.size(); ++k) {
        Held &h = held[k];
        h.path = c.part_names[tile.holders[k]].name(row, col);
        h.fd = open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (h.fd < 0 || fstat(h.fd, &st) != 0 ||
            pread(h.fd, &h.header, header_size, 0) != static_cast<ssize_t>(header_size)) {
            close_all(held);
            return RunStatus::failure("\nCannot read the header of part tile file %s\n",
                                      h.path.c_str());
        }
        h.size = st.st_size;
    }

    // The combined statistics. The extremes are taken in list order with the
    // strict comparisons of the distribution, so that they are the very
    // values a single pass over the records keeps.
    LAS14Header out = c.last;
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
    if (beyond || combined.nPts > c.layout.tile_limit) {
        close_all(held);
        return RunStatus::failure("%s", tile_full_message(final_name).c_str());
    }
    for (Held &h : held) {
        if (!part_tile_whole(c, h)) {
            close_all(held);
            return RunStatus::failure(
                "\nPart tile file %s does not hold the records its header gives\n",
                h.path.c_str());
        }
    }
    combined.Xmin = lo[0];
    combined.Ymin = lo[1];
    combined.Zmin = lo[2];
    combined.Xmax = hi[0];
    combined.Ymax = hi[1];
    combined.Zmax = hi[2];
    set_final_tile_header(&out, combined, own, c.layout);

    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        close_all(held);
        return RunStatus::failure("\nCannot create the temporary tile file %s: %s\n",
                                  temporary.c_str(), strerror(errno));
    }
    bool written = pwrite(fd, &out, header_size, 0) == static_cast<ssize_t>(header_size) &&
                   copy_range(held.front().fd, static_cast<off_t>(header_size), fd,
                              static_cast<off_t>(header_size), own.base.OffsetToData - header_size);
    off_t at = own.base.OffsetToData;
    for (size_t k = 0; written && k < held.size(); ++k) {
        const Held &h = held[k];
        const uint64_t bytes = h.records_end - h.header.base.OffsetToData;
        written = copy_range(h.fd, h.header.base.OffsetToData, fd, at, bytes);
        at += static_cast<off_t>(bytes);
    }
    // The extended VLRs of the input that created the tile, which the first
    // part holding it carries after its records.
    const Held &first = held.front();
    if (written && first.extended_bytes > 0)
        written = copy_range(first.fd, static_cast<off_t>(first.records_end), fd, at,
                             first.extended_bytes);
    close_all(held);
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(temporary.c_str());
        return RunStatus::failure("%s", tile_write_message(temporary).c_str());
    }
    // The parts' files are removed once the whole share is merged and
    // recorded: until then, a task run again needs them.
    if (!c.plan->keep_part_tiles) {
        for (const Held &h : held) c.used->push_back(h.path);
    }
    records = combined.nPts;
    return {};
}

}  // namespace

RunStatus run_merge(const std::string &work, uint32_t task) {
    DistPlan plan;
    if (const RunStatus s = read_plan_file(plan_path(work), plan); s.failed()) return s;
    if (task >= plan.merge_tasks)
        return RunStatus::failure("\nThe plan in %s has no merge task %u\n", work.c_str(),
                                  task + 1);
    hold_work_folder(work);
    keep_report_room(4 * PATH_MAX);  // a message naming a file
    std::vector<RunTile> tiles;
    if (const RunStatus s = gather_run_tiles(work, plan, tiles); s.failed()) return s;
    size_t first = 0;
    size_t last = 0;
    merge_share(tiles, plan.merge_tasks, task, &first, &last);

    end_with_the_driver();
    const std::string folder = merge_folder(work, task);
    remove_task_record(folder);
    const std::string attempt = attempt_suffix();
    std::vector<std::string> used;
    std::vector<RecordedFile> wrote;
    MergeContext c;
    c.used = &used;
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
    if (!write_whole_file(path, result))
        return RunStatus::failure("\nCannot write %s: %s\n", path.c_str(), strerror(errno));
    fflush(stdout);
    wrote.push_back({path, ""});
    wrote.push_back({merge_stdout_path(work, task), ""});
    std::string failed;
    if (!write_task_record(folder, task_command(program_path(), work, "merge", task), wrote, failed))
        return RunStatus::failure("\nCannot write the record of merge task %u: %s\n", task + 1,
                                  failed.c_str());
    for (const std::string &name : used) unlink(name.c_str());
    return {};
}
