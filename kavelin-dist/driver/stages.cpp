// The driver's stages: the tasks' command lines and files, and the tasks of a
// resumed run whose records hold.
#include "driver/stages.h"

#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"
#include "tasks/task_record.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

namespace {

// The parts' tile files that the finished merge tasks of a resumed run have
// used up.
std::set<std::string> used_part_tiles(const SplitRun &r) {
    std::set<std::string> used;
    std::vector<PartTile> tiles;
    std::vector<TileNames> part_names;
    for (size_t p = 0; p < r.parts.tasks.size(); ++p)
        part_names.push_back(part_tile_names(r.work, p, r.plan.grid));
    for (size_t m = 0; m < r.merge.tasks.size(); ++m) {
        if (!r.merge_done[m] || !read_tile_counts(merge_result_path(r.work, m), r.plan.grid, tiles))
            continue;
        for (const PartTile &t : tiles)
            if (t.nPts > 0)
                for (const TileNames &n : part_names)
                    used.insert(n.name(key_row(t.key), key_col(t.key)));
    }
    return used;
}

}  // namespace

RunStatus make_stages(SplitRun &r) {
    const std::string self = program_path();
    if (self.empty()) return RunStatus::failure("\nCannot find the path of kavelin-dist itself\n");
    for (size_t p = 0; p < r.plan.parts.size(); ++p)
        r.parts.tasks.push_back({task_command(self, r.work, "part", static_cast<uint32_t>(p)),
                                 r.cwd, part_stdout_path(r.work, p), part_stderr_path(r.work, p)});
    for (uint32_t m = 0; m < r.plan.merge_tasks; ++m)
        r.merge.tasks.push_back({task_command(self, r.work, "merge", m), r.cwd,
                                 merge_stdout_path(r.work, m), merge_stderr_path(r.work, m)});
    r.part_done.assign(r.parts.tasks.size(), false);
    r.merge_done.assign(r.merge.tasks.size(), false);
    return {};
}

void find_done_tasks(SplitRun &r) {
    end_earlier_tasks(r.work);
    bool all_merged = true;
    for (size_t m = 0; m < r.merge.tasks.size(); ++m) {
        r.merge_done[m] = task_record_matches(merge_folder(r.work, m), r.merge.tasks[m].argv);
        all_merged = all_merged && r.merge_done[m];
    }
    std::set<std::string> used;
    if (!all_merged && !r.plan.keep_part_tiles) used = used_part_tiles(r);
    for (size_t p = 0; p < r.parts.tasks.size(); ++p)
        r.part_done[p] =
            all_merged || task_record_matches(part_folder(r.work, p), r.parts.tasks[p].argv, &used);
}
