// The plan of a split run: the slices of the list that the parts tile, and
// what the parts and merge tasks take from the plan (through the plan file,
// plan_file.h); the division of a planned run into those slices, and the
// work folder that holds them (plan.cpp).
#ifndef KAVELIN_DIST_PLAN_H
#define KAVELIN_DIST_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "base/base.h"

// A slice of the list: the list position of its first entry (from 1) and
// its number of entries; the place in the survey of its first record (the
// records of the entries before it) and its records, as the inputs'
// headers gave them when the run was planned.
struct ListSlice {
    uint32_t first = 1;
    uint32_t count = 0;
    uint64_t first_place = 0;
    uint64_t points = 0;
};

// What the parts and merge tasks take from the plan, through the plan file.
struct DistPlan {
    std::string run_id;  // tells this run's temporary tile files from any other's
    std::string prefix;  // the tile prefix as given
    TileGrid grid{};
    double TileSize = 0.0;
    double Tile_Buffer = 0.0;
    SurveyResult survey{};
    std::vector<ListSlice> parts;
    // The overview's step (overview_step); 0 when the run writes no overview.
    uint64_t overview_step = 0;
    // The tiles and the overview are LAZ files (-z): the parts write LAS
    // files, and the merge and the overview's join compress them.
    bool compressed = false;
    uint32_t merge_tasks = 0;
    // Whether the merge keeps the parts' tile files it has copied; removed
    // at once, their pages need never be written to a disk.
    bool keep_part_tiles = false;
    // The driver's own, not in the plan file: a resumed run, whose commit
    // may find tiles that the run before it had already put in place.
    bool resumed = false;
};

// Divides the list of inputs of a planned run into at most `parts`
// contiguous slices balanced by point count, in `plan`. Fails when the list
// names no file.
RunStatus plan_split_run(const TilingPlan &run, uint32_t parts, uint32_t merge_tasks,
                         const std::string &run_id, DistPlan &plan);
// Makes the folders of the parts and merge tasks in `work`, the parts' lists
// and the plan file; a failure names what could not be written.
RunStatus write_work_folder(const std::string &work, const DistPlan &plan,
                            const SurveyInputs &inputs);

#endif  // KAVELIN_DIST_PLAN_H
