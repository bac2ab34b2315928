// kavelin-dist: a tiling run split into parts, each tiling a contiguous slice
// of the list into a work folder of its own, and merge tasks that join the
// parts' tiles into the final tile files. The result is the single run's.
#ifndef KAVELIN_DIST_H
#define KAVELIN_DIST_H

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "run/run_status.h"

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
    Tile grid{};
    double TileSize = 0.0;
    double Tile_Buffer = 0.0;
    SurveyResult survey{};
    std::vector<ListSlice> parts;
    // The overview's step (overview_step); 0 when the run writes no overview.
    uint64_t overview_step = 0;
    uint32_t merge_tasks = 0;
    // Whether the merge keeps the parts' tile files it has copied; removed
    // at once, their pages need never be written to a disk.
    bool keep_part_tiles = false;
    // The driver's own, not in the plan file: a resumed run, whose commit
    // may find tiles that the run before it had already put in place.
    bool resumed = false;
};

// ---- The plan of a split run (plan.cpp) ---------------------------------------------
// Divides the list of a planned run into at most `parts` contiguous slices
// balanced by point count, in `plan`, and fills `names` with the list's
// entries. Fails when the list names no file any more.
RunStatus plan_split_run(const TilingPlan &run, uint32_t parts, uint32_t merge_tasks,
                         const std::string &run_id, std::vector<std::string> &names,
                         DistPlan &plan);
// Makes the folders of the parts and merge tasks in `work`, the parts' lists
// and the plan file; on a failure, false and the name that failed.
bool write_work_folder(const std::string &work, const DistPlan &plan,
                       const std::vector<std::string> &names, std::string &failed);

// ---- Plan file (plan_file.cpp) ----------------------------------------------------
// The plan as text; doubles as hexadecimal floating constants, which read
// back exactly. False when the file cannot be written.
bool write_plan_file(const std::string &path, const DistPlan &plan);
// Reads the plan file into `plan`; fails when the file cannot be read or is
// not a plan.
RunStatus read_plan_file(const std::string &path, DistPlan &plan);

// ---- Work folder (work_folder.cpp) ------------------------------------------------
// Tasks are numbered from 0 here and from 1 in folder names and messages.
std::string plan_path(const std::string &work);
std::string part_folder(const std::string &work, size_t part);
std::string part_list_path(const std::string &work, size_t part);
std::string part_stdout_path(const std::string &work, size_t part);
std::string part_stderr_path(const std::string &work, size_t part);
std::string part_tiles_path(const std::string &work, size_t part);
std::string part_header_path(const std::string &work, size_t part);
// A part's share of the overview: the overview's records among its inputs'.
std::string part_overview_path(const std::string &work, size_t part);
std::string merge_folder(const std::string &work, size_t task);
std::string merge_stdout_path(const std::string &work, size_t task);
std::string merge_stderr_path(const std::string &work, size_t task);
std::string merge_result_path(const std::string &work, size_t task);
// The names of a part's tile files, in its folder.
TileNames part_tile_names(const std::string &work, size_t part, const Tile &grid);
// The names of the final tile files, from the prefix.
TileNames final_tile_names(const DistPlan &plan);
// The name under which a merge task writes a final tile before it is renamed.
std::string temporary_tile_name(const std::string &final_name, const std::string &run_id);
// Removes a file or a folder with everything in it; false when something stays.
bool remove_tree(const std::string &path);
// Writes `bytes` to a new file of that name; false on any failure, with
// errno telling why.
bool write_whole_file(const std::string &path, const std::string &bytes);
// ---- Runs that ended without cleaning up (dead_runs.cpp) ------------------------------
// Marks the new work folder as the live run's, where the file system can
// lock. Tasks hold the mark too, so that a run whose driver was killed
// counts as alive while any of its tasks runs.
void claim_work_folder(const std::string &work);
void hold_work_folder(const std::string &work);
// Takes the mark away from a folder that is kept, so that it is never taken
// for a dead run's.
void release_work_folder(const std::string &work);
// Removes the work folders and temporary tile files that dead runs on this
// prefix left beside the tiles.
void remove_dead_runs(const std::string &prefix);

// A task's standard output is a file in the work folder, which lies beside
// the tiles: when the tiles fill the disk, the report and the message that
// says so would be lost. Each task keeps room for `bytes` of it at its start
// (allocated beyond the file's end, so the file's bytes are unchanged);
// where the file system cannot, nothing is kept.
void keep_report_room(uint64_t bytes);
// The room a part keeps: its inputs' processing lines and a line for each
// of the tiles an input may reach, and the message it may end with.
uint64_t part_report_room(const DistPlan &plan, uint32_t part);
// The whole file, or false.
bool read_whole_file(const std::string &path, std::string &bytes);

// ---- The tiles of a run (tile_share.cpp) ----------------------------------------------
// A tile a part reached: a tile of the span of one of its inputs, or one its
// records reached outside a span. nPts is the records of the part's file of
// the tile; 0 when the part left no file for it.
using PartTile = ReachedTile;
// One line of such a list: "<row> <col> <records>\n".
std::string tile_count_line(uint32_t key, uint32_t records);
// Writes a part's tiles, in tile_key order, ending with a line that marks
// the list complete.
bool write_part_tiles(const std::string &path, const std::vector<PartTile> &tiles);
// Reads such a list (a part's, or a merge task's account of the tiles it
// merged, in the same form); false when it is missing or not complete.
bool read_tile_counts(const std::string &path, const Tile &grid, std::vector<PartTile> &tiles);
// A tile reached by any part, and the parts that hold a file of it, in list order.
struct RunTile {
    uint32_t key;
    std::vector<uint32_t> holders;  // parts, from 0
    uint64_t records = 0;           // held by all the parts together
};
// Every tile reached by any part, in tile_key order, in `tiles`. Fails when
// a part's list is missing or incomplete.
RunStatus gather_run_tiles(const std::string &work, const DistPlan &plan,
                           std::vector<RunTile> &tiles);
// The tiles of merge task `task`: a contiguous run of `tiles`, [first, last),
// the tasks' runs balanced by the records they copy.
void merge_share(const std::vector<RunTile> &tiles, uint32_t tasks, uint32_t task, size_t *first,
                 size_t *last);

// ---- The tasks (part.cpp, merge.cpp) ---------------------------------------------------
// The hidden sub-commands that the engines run: tile part `part` of the plan
// in `work`, and merge share `task`. A failure comes back with its message,
// for main to print before it ends the task with status -1.
RunStatus run_part(const std::string &work, uint32_t part);
RunStatus run_merge(const std::string &work, uint32_t task);
// ---- Joining the parts' files of one output (merge.cpp) ------------------------------
// A part's file of a tile (or its share of the overview).
struct PartFile {
    std::string path;
    int fd = -1;
    LAS12Header header{};
    off_t size = 0;
};
// The parts' files of one output in list order, and the final header of
// their join: the last input's, with the counts, counts by return and extent
// combined from the parts' headers, as a single pass over the records keeps
// them, and the layout fields of the first part's file.
struct JoinedFile {
    std::vector<PartFile> parts;
    LAS12Header header{};
    uint32_t records = 0;
    size_t record_length = 0;
    JoinedFile() = default;
    ~JoinedFile();
    JoinedFile(const JoinedFile &) = delete;
    JoinedFile &operator=(const JoinedFile &) = delete;
};
// Opens the parts' files `paths` and makes the header of their join under
// `last`; fails when a file cannot be read, does not hold the records its
// header gives, or the join would pass a LAS file's count (`final_name`).
RunStatus read_part_files(const std::vector<std::string> &paths, const LAS12Header &last,
                          size_t record_length, const std::string &final_name,
                          JoinedFile &joined);
// Writes the join to `fd` from its start: the final header, the rest of the
// first part's bytes before its point data, then every part's records. False
// on a failure, with errno telling why where the system said.
bool write_joined(const JoinedFile &joined, int fd);
// Copies `length` bytes from `in` at `in_offset` to `out` at `out_offset` in
// the kernel, or through a buffer where the file systems cannot; false on a
// failure or when `in` ends first.
bool copy_range(int in, off_t in_offset, int out, off_t out_offset, uint64_t length);

// Test hooks, at the point where a task has written its first files. The
// task named by KAVELIN_DIST_TEST_KILL ("part:N" or "merge:N", N from 1)
// ends itself there with SIGKILL (saying so on its standard error), as a
// task killed by a scheduler would end.
// The task named by KAVELIN_DIST_TEST_HOLD writes `held` in its folder (two
// lines: its Slurm job, as ARRAY_INDEX for an element of a job array, empty
// outside Slurm; and its process id) and
// waits there until a signal ends it, so that a test can cancel or kill it
// while it runs; a task run again holds again only once `held` is removed.
// Fails when `held` cannot be written.
RunStatus test_hook_point(const std::string &folder, const char *kind, uint32_t task);

// ---- Task records (task_record.cpp) ---------------------------------------------------
// A file a task wrote, and where the driver may have moved it since ("": nowhere).
struct RecordedFile {
    std::string name;
    std::string other;
};
// The size and checksum (FNV-1a 64 in eight lanes) of a file's bytes; false
// when it cannot be read.
bool file_checksum(const std::string &path, uint64_t &bytes, uint64_t &checksum);
std::string record_path(const std::string &folder);
// Writes the record of a finished task in its folder (temporary name, then
// rename); false, with the name that failed, on a failure.
bool write_task_record(const std::string &folder, const std::vector<std::string> &command,
                       const std::vector<RecordedFile> &files, std::string &failed);
void remove_task_record(const std::string &folder);
// True when the folder holds a complete record of `command` whose every file
// has the recorded size and checksum (at its name or its other name). The
// files' names in `names`, when given.
// A file named in `may_be_gone` may also be missing (a part's tile file that
// a finished merge task has used up).
bool task_record_matches(const std::string &folder, const std::vector<std::string> &command,
                         const std::set<std::string> *may_be_gone = nullptr);
// The command the driver runs for a task: "part" or "merge", from 0.
std::vector<std::string> task_command(const std::string &self, const std::string &work,
                                      const char *kind, uint32_t task);
// A task run by the local engine ends with the driver that started it: a
// driver killed at once leaves no task of its own running (KAVELIN_DIST_DRIVER
// names the driver's process).
void end_with_the_driver();
// This program's path, or "" when it cannot be found.
std::string program_path();
// ".attempt-HOST-PID": names the files of this attempt at a task until they
// are renamed into place.
std::string attempt_suffix();

// ---- Commit (commit.cpp) -------------------------------------------------------------
// True for an existing tile name (`st` from lstat) that the commit replaces by
// a rename: a plain file of a single link that can be written. Any other name
// is written through, as the single run writes it.
bool replaceable_tile(const std::string &name, const struct stat &st);
// After every merge task succeeded: puts the merged tiles in place of the
// final ones and deletes the final files of the tiles reached without
// records, and enters the merged counts in _tileInfo for the tile index.
// A failure comes back with its message; the renames before it stay done.
RunStatus commit_merged_tiles(const std::string &work, const DistPlan &plan);
// After the commit, with an overview: joins the parts' shares of it into the
// overview file, as a tile is joined; `written` tells whether it holds
// records. A failure names the file.
RunStatus commit_overview(const std::string &work, const DistPlan &plan, bool &written);
// Removes the merge's temporary files, after a failure.
void remove_temporary_tiles(const std::string &work, const DistPlan &plan);

#endif  // KAVELIN_DIST_H
