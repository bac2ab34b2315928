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
#include "base/base.h"
#include "merge/join.h"
#include "merge/merge.h"
#include "tasks/dead_runs.h"
#include "tasks/files.h"
#include "tasks/plan_file.h"
#include "tasks/task.h"
#include "tasks/task_record.h"
#include "tasks/test_hooks.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

namespace {

struct MergeContext {
    const std::string *work;
    const DistPlan *plan;
    LAS14Header last{};  // the header of the list's last input, as its part read it
    LasLayout layout;
    std::vector<TileNames> part_names;
    TileNames final_names;
    std::vector<std::string> *used;  // the parts' files merged
    laz::LaszipRecord record;        // of LAZ tiles, when the plan's tiles are
};

// Writes the final tile's bytes under `temporary`, and its record count in `records`.
RunStatus merge_tile(const MergeContext &c, const RunTile &tile, const std::string &final_name,
                     const std::string &temporary, TileCount &records) {
    const uint16_t row = key_row(tile.key);
    const uint16_t col = key_col(tile.key);
    std::vector<std::string> paths;
    for (const uint32_t part : tile.holders) paths.push_back(c.part_names[part].name(row, col));
    JoinedFile joined;
    if (RunStatus s = read_part_files(paths, c.last, c.layout, final_name, joined); s.failed())
        return s;

    // A LAZ tile's records in wait are read back as its chunks fill.
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return RunStatus::failure("\nCannot create the temporary tile file %s: %s\n",
                                  temporary.c_str(), strerror(errno));
    bool written = c.plan->compressed ? write_joined_compressed(joined, fd, c.record)
                                      : write_joined(joined, fd);
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(temporary.c_str());
        return tile_write_failure(temporary);
    }
    // The parts' files are removed once the whole share is merged and
    // recorded: until then, a task run again needs them.
    if (!c.plan->keep_part_tiles) {
        for (const std::string &path : paths) c.used->push_back(path);
    }
    records = joined.records;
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
    if (plan.compressed &&
        !laz::make_laszip_record(c.layout.format, c.layout.record_length, c.record).ok())
        return RunStatus::failure("\nThe tiles of the plan in %s cannot be LAZ files\n",
                                  work.c_str());
    return read_last_header(work, plan, c.layout, c.last);
}

// Merges one tile of the share, its record count in `count` (0 for a tile no
// part holds a file of). It is written under a name of this attempt's
// (`attempt`), then renamed: an earlier attempt that still runs somewhere
// never truncates a finished file. The file goes in `wrote`.
RunStatus merge_one(const MergeContext &c, const RunTile &t, const std::string &attempt,
                    TileCount &count, std::vector<RecordedFile> &wrote) {
    count = 0;
    if (t.holders.empty()) return {};
    const std::string final_name = c.final_names.name(key_row(t.key), key_col(t.key));
    const std::string temporary = temporary_tile_name(final_name, c.plan->run_id);
    const std::string mine = temporary + attempt;
    if (const RunStatus s = merge_tile(c, t, final_name, mine, count); s.failed()) return s;
    if (const RunStatus s = rename_file(mine, temporary); s.failed()) {
        unlink(mine.c_str());
        return s;
    }
    wrote.push_back({temporary, final_name});
    return {};
}

// Merges the share's tiles [first, last) of `tiles`, each with its line in the
// task's account; the test hooks of merge task `task` act once the first tile
// with records is written.
RunStatus merge_tiles(const MergeContext &c, const std::vector<RunTile> &tiles, size_t first,
                      size_t last, uint32_t task, std::string &account,
                      std::vector<RecordedFile> &wrote) {
    const std::string attempt = attempt_suffix();
    bool merged_one = false;
    for (size_t k = first; k < last; ++k) {
        TileCount count = 0;
        if (const RunStatus s = merge_one(c, tiles[k], attempt, count, wrote); s.failed()) return s;
        account += tile_count_line(tiles[k].key, count);
        if (count > 0 && !merged_one) {
            merged_one = true;
            const RunStatus s = test_hook_point(merge_folder(*c.work, task), "merge", task);
            if (s.failed()) return s;
        }
    }
    account += "end\n";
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
    std::vector<std::string> used;
    std::vector<RecordedFile> wrote;
    MergeContext c;
    c.used = &used;
    if (const RunStatus s = start_context(work, plan, c); s.failed()) return s;
    std::string account;
    if (const RunStatus s = merge_tiles(c, tiles, first, last, task, account, wrote); s.failed())
        return s;
    const std::string path = merge_result_path(work, task);
    if (const RunStatus s = write_whole_file(path, account); s.failed()) return s;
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
