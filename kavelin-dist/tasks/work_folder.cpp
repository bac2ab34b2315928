// The layout of the work folder, and the names of the tiles of a run.
#include <cstdio>

#include "tasks/work_folder.h"

namespace {

std::string numbered(const std::string &work, const char *kind, size_t index) {
    char name[32];
    snprintf(name, sizeof name, "/%s-%04zu", kind, index + 1);
    return work + name;
}

}  // namespace

std::string plan_path(const std::string &work) {
    return work + "/plan";
}
std::string part_folder(const std::string &work, size_t part) {
    return numbered(work, "part", part);
}
std::string part_list_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/list";
}
std::string part_stdout_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/stdout";
}
std::string part_stderr_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/stderr";
}
std::string part_tiles_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/tiles";
}
std::string part_header_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/last-header";
}
std::string part_overview_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/overview.las";
}
std::string merge_folder(const std::string &work, size_t task) {
    return numbered(work, "merge", task);
}
std::string merge_stdout_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/stdout";
}
std::string merge_stderr_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/stderr";
}
std::string merge_result_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/merged";
}

TileNames part_tile_names(const std::string &work, size_t part, const TileGrid &grid) {
    return build_tile_names(&grid, part_folder(work, part) + "/");
}

TileNames final_tile_names(const DistPlan &plan) {
    return build_tile_names(&plan.grid, plan.prefix, plan.compressed);
}

std::string default_work_folder(const std::string &prefix, const std::string &run_id) {
    return prefix + kRunTag + run_id;
}

std::string temporary_tile_name(const std::string &final_name, const std::string &run_id) {
    return final_name + temporary_tail(run_id);
}

std::string temporary_tail(const std::string &run_id) {
    return std::string(".") + kRunTag + run_id;
}
