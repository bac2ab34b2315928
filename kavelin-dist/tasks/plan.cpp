// The plan of a split run: the single run's phases up to the report of the
// tiles each input reaches (with its output and its refusals), then the
// division of the list into contiguous slices balanced by point count, and
// the work folder that the parts and merge tasks read.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tasks/files.h"
#include "tasks/plan.h"
#include "tasks/plan_file.h"
#include "tasks/work_folder.h"

namespace {

// The boundaries of `parts` contiguous slices of inputs of the given weights:
// slice k holds inputs [bounds[k], bounds[k + 1]). Each boundary lies where
// the running weight comes nearest to its share of the total; no slice is
// empty.
std::vector<size_t> slice_bounds(const std::vector<double> &weights, size_t parts) {
    const size_t n = weights.size();
    std::vector<double> running(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) running[i + 1] = running[i] + weights[i];
    std::vector<size_t> bounds{0};
    for (size_t k = 1; k < parts; ++k) {
        const double target = running[n] * static_cast<double>(k) / static_cast<double>(parts);
        size_t i = static_cast<size_t>(std::lower_bound(running.begin(), running.end(), target) -
                                       running.begin());
        if (i > 0 && target - running[i - 1] < running[i] - target) --i;
        i = std::max(i, bounds.back() + 1);
        i = std::min(i, n - (parts - k));
        bounds.push_back(i);
    }
    bounds.push_back(n);
    return bounds;
}

}  // namespace

RunStatus plan_split_run(const TilingPlan &run, uint32_t parts, uint32_t merge_tasks,
                         const std::string &run_id, DistPlan &plan) {
    plan = DistPlan{};
    plan.run_id = run_id;
    plan.prefix = run.options.prefix;
    plan.grid = run.grid;
    plan.TileSize = run.options.tile_size;
    plan.Tile_Buffer = run.options.buffer;
    plan.compressed = run.options.compressed;
    plan.survey = run.survey;
    plan.merge_tasks = merge_tasks;

    // Each input weighs its point count as its header gives it now, plus one
    // so that empty inputs count too; the parts read the same headers. An
    // input that cannot be read now weighs one; its part will report it.
    std::vector<double> weights;
    std::vector<uint64_t> points;
    for (const SurveyInput &input : run.inputs.inputs) {
        uint64_t declared = 0;
        LAS12Header header;
        if (FILE *in = fopen(input.name.c_str(), "rb")) {
            if (fread(&header, sizeof header, 1, in) == 1) declared = input_point_count(in, header);
            fclose(in);
        }
        weights.push_back(1.0 + static_cast<double>(declared));
        points.push_back(declared);
    }
    if (points.empty())
        return RunStatus::failure("\nList file %s names no file\n", run.options.list.c_str());

    const size_t count = std::min<size_t>(parts, points.size());
    const std::vector<size_t> bounds = slice_bounds(weights, count);
    uint64_t place = 0;
    for (size_t k = 0; k < count; ++k) {
        ListSlice slice;
        slice.first = static_cast<uint32_t>(bounds[k] + 1);
        slice.count = static_cast<uint32_t>(bounds[k + 1] - bounds[k]);
        slice.first_place = place;
        for (size_t i = bounds[k]; i < bounds[k + 1]; ++i) slice.points += points[i];
        place += slice.points;
        plan.parts.push_back(slice);
    }
    if (!run.index_crs.dataset.empty()) plan.overview_step = overview_step(run.survey.total_points);
    return {};
}

RunStatus write_work_folder(const std::string &work, const DistPlan &plan,
                            const SurveyInputs &inputs) {
    for (size_t p = 0; p < plan.parts.size(); ++p) {
        if (const RunStatus s = make_work_folder_entry(part_folder(work, p)); s.failed()) return s;
        std::string list;
        const ListSlice &s = plan.parts[p];
        for (uint32_t k = 0; k < s.count; ++k) list += inputs.inputs[s.first - 1 + k].name + "\n";
        if (const RunStatus w = write_work_file(part_list_path(work, p), list); w.failed())
            return w;
    }
    for (uint32_t m = 0; m < plan.merge_tasks; ++m)
        if (const RunStatus s = make_work_folder_entry(merge_folder(work, m)); s.failed()) return s;
    return write_plan_file(plan_path(work), plan);
}
