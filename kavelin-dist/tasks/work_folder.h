// The layout of a split run's work folder, and the names of its tiles: the
// parts' files in their folders, the final ones from the prefix, and the
// temporary names under which the merge writes them (work_folder.cpp).
#ifndef KAVELIN_DIST_WORK_FOLDER_H
#define KAVELIN_DIST_WORK_FOLDER_H

#include <cstddef>
#include <string>

#include "Kavelin.h"
#include "tasks/plan.h"

// Tasks are numbered from 0 here and from 1 in folder names and messages.
std::string plan_path(const std::string &work);
std::string part_folder(const std::string &work, size_t part);
std::string part_list_path(const std::string &work, size_t part);
std::string part_stdout_path(const std::string &work, size_t part);
std::string part_stderr_path(const std::string &work, size_t part);
// The records a part has tiled so far, as its distribution counts them, for
// the driver's live line (progress_to_file).
std::string part_progress_path(const std::string &work, size_t part);
std::string part_tiles_path(const std::string &work, size_t part);
std::string part_header_path(const std::string &work, size_t part);
// A part's share of the overview: the overview's records among its inputs'.
std::string part_overview_path(const std::string &work, size_t part);
std::string merge_folder(const std::string &work, size_t task);
std::string merge_stdout_path(const std::string &work, size_t task);
std::string merge_stderr_path(const std::string &work, size_t task);
std::string merge_result_path(const std::string &work, size_t task);
// The names of a part's tile files, in its folder.
TileNames part_tile_names(const std::string &work, size_t part, const TileGrid &grid);
// The names of the final tile files, from the prefix.
TileNames final_tile_names(const DistPlan &plan);
// A run's work folder of the default name, beside the tiles: prefix + kRunTag + run id.
std::string default_work_folder(const std::string &prefix, const std::string &run_id);
// The name under which a merge task writes a final tile before it is renamed: the final
// name + temporary_tail(run id).
std::string temporary_tile_name(const std::string &final_name, const std::string &run_id);
// "." + kRunTag + run id: how the names of a run's temporary tiles end.
std::string temporary_tail(const std::string &run_id);
// The tag of a run's names beside the tiles: its work folder of the default name and its
// temporary tiles.
inline constexpr char kRunTag[] = "kavelin-dist-";

#endif  // KAVELIN_DIST_WORK_FOLDER_H
