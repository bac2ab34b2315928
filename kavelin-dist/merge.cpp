// A merge task: joins the parts' files of its share of the tiles into final
// tile files, each written under a temporary name in the prefix's folder
// (the driver renames them once every task has succeeded).
//
// A final tile is the bytes before the point data of the first part (in
// list order) holding the tile, which are those of the input that created
// it, then the records of every part in list order, copied in the kernel;
// its header is the last input's, with the counts, counts by return and
// extent combined from the parts' tile headers and the layout fields of the
// tile's own bytes, as the single run finalizes a tile.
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

JoinedFile::~JoinedFile() {
    for (PartFile &p : parts) {
        if (p.fd >= 0) close(p.fd);
    }
}

RunStatus read_part_files(const std::vector<std::string> &paths, const LAS12Header &last,
                          size_t record_length, const std::string &final_name,
                          JoinedFile &joined) {
    std::vector<PartFile> &held = joined.parts;
    held.resize(paths.size());
    for (size_t k = 0; k < held.size(); ++k) {
        PartFile &h = held[k];
        h.path = paths[k];
        h.fd = open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (h.fd < 0 || fstat(h.fd, &st) != 0 ||
            pread(h.fd, &h.header, sizeof h.header, 0) != static_cast<ssize_t>(sizeof h.header))
            return RunStatus::failure("\nCannot read the header of part tile file %s\n",
                                      h.path.c_str());
        h.size = st.st_size;
    }

    // The combined statistics. The extremes are taken in list order with the
    // strict comparisons of the distribution, so that they are the very
    // values a single pass over the records keeps.
    LAS12Header out = last;
    const LAS12Header &own = held.front().header;
    uint64_t count = 0;
    uint64_t returns[5] = {0, 0, 0, 0, 0};
    double lo[3] = {own.MinX, own.MinY, own.MinZ};
    double hi[3] = {own.MaxX, own.MaxY, own.MaxZ};
    for (const PartFile &h : held) {
        count += h.header.NumberOfPointReturns;
        for (int k = 0; k < 5; ++k) returns[k] += h.header.NumberOfPointsByReturn[k];
        const double part_lo[3] = {h.header.MinX, h.header.MinY, h.header.MinZ};
        const double part_hi[3] = {h.header.MaxX, h.header.MaxY, h.header.MaxZ};
        for (int k = 0; k < 3; ++k) {
            lo[k] = part_lo[k] < lo[k] ? part_lo[k] : lo[k];
            hi[k] = part_hi[k] > hi[k] ? part_hi[k] : hi[k];
        }
    }
    if (count > UINT32_MAX) return RunStatus::failure("%s", tile_full_message(final_name).c_str());
    for (const PartFile &h : held) {
        const uint64_t expected =
            h.header.OffsetToData + static_cast<uint64_t>(h.header.NumberOfPointReturns) *
                                        record_length;
        if (h.header.OffsetToData < sizeof(LAS12Header) ||
            static_cast<uint64_t>(h.size) != expected)
            return RunStatus::failure(
                "\nPart tile file %s does not hold the records its header gives\n",
                h.path.c_str());
    }
    TileStruct combined{};
    combined.nPts = static_cast<uint32_t>(count);
    for (int k = 0; k < 5; ++k) combined.Ret[k] = static_cast<uint32_t>(returns[k]);
    combined.Xmin = lo[0];
    combined.Ymin = lo[1];
    combined.Zmin = lo[2];
    combined.Xmax = hi[0];
    combined.Ymax = hi[1];
    combined.Zmax = hi[2];
    set_final_tile_header(&out, combined, own);
    joined.header = out;
    joined.records = static_cast<uint32_t>(count);
    joined.record_length = record_length;
    return {};
}

bool write_joined(const JoinedFile &joined, int fd) {
    const LAS12Header &out = joined.header;
    const PartFile &first = joined.parts.front();
    bool written = pwrite(fd, &out, sizeof out, 0) == static_cast<ssize_t>(sizeof out) &&
                   copy_range(first.fd, sizeof out, fd, sizeof out,
                              first.header.OffsetToData - sizeof out);
    off_t at = first.header.OffsetToData;
    for (size_t k = 0; written && k < joined.parts.size(); ++k) {
        const PartFile &h = joined.parts[k];
        const uint64_t bytes =
            static_cast<uint64_t>(h.header.NumberOfPointReturns) * joined.record_length;
        written = copy_range(h.fd, h.header.OffsetToData, fd, at, bytes);
        at += static_cast<off_t>(bytes);
    }
    return written;
}

namespace {

struct MergeContext {
    const std::string *work;
    const DistPlan *plan;
    LAS12Header last{};  // the header of the list's last input, as its part read it
    size_t record_length = 0;
    std::vector<TileNames> part_names;
    TileNames final_names;
    std::vector<std::string> *used;  // the parts' files merged
};

// Writes the final tile's bytes under `temporary`, and its record count in `records`.
RunStatus merge_tile(const MergeContext &c, const RunTile &tile, const std::string &final_name,
                     const std::string &temporary, uint32_t &records) {
    const uint16_t row = key_row(tile.key);
    const uint16_t col = key_col(tile.key);
    std::vector<std::string> paths;
    for (const uint32_t part : tile.holders) paths.push_back(c.part_names[part].name(row, col));
    JoinedFile joined;
    RunStatus read = read_part_files(paths, c.last, c.record_length, final_name, joined);
    if (read.failed()) return read;

    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return RunStatus::failure("\nCannot create the temporary tile file %s: %s\n",
                                  temporary.c_str(), strerror(errno));
    bool written = write_joined(joined, fd);
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(temporary.c_str());
        return RunStatus::failure("%s", tile_write_message(temporary).c_str());
    }
    // The parts' files are removed once the whole share is merged and
    // recorded: until then, a task run again needs them.
    if (!c.plan->keep_part_tiles) {
        for (const std::string &path : paths) c.used->push_back(path);
    }
    records = joined.records;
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
    c.record_length = record_size_for_type(plan.survey.LASType);
    c.final_names = final_tile_names(plan);
    for (size_t p = 0; p < plan.parts.size(); ++p)
        c.part_names.push_back(part_tile_names(work, p, plan.grid));
    const std::string header_path = part_header_path(work, plan.parts.size() - 1);
    std::string header;
    if (!read_whole_file(header_path, header) || header.size() != sizeof c.last)
        return RunStatus::failure("\nCannot read the last input's header from %s\n",
                                  header_path.c_str());
    memcpy(&c.last, header.data(), sizeof c.last);

    std::string result;
    bool merged_one = false;
    for (size_t k = first; k < last; ++k) {
        const RunTile &t = tiles[k];
        uint32_t count = 0;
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
