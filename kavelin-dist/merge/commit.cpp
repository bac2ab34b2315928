// The last step of the merge, in the driver once every merge task has
// succeeded: the merged tiles take the place of the final tile files, and
// the final files of tiles reached without records are deleted, as the
// single run leaves them.
//
// A tile name that is a plain file (or none) is replaced by a rename, so it
// is never seen half-written. A name that the single run would write
// through (a symbolic link, a file with other hard links, one that cannot
// be written, a folder) is opened as the single run opens it, and its
// failures are the single run's; these go first, before any rename.
//
// After a failure, the merge's temporary tiles are removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Kavelin.h"
#include "base/base.h"
#include "merge/commit.h"
#include "merge/join.h"
#include "tasks/files.h"
#include "tasks/task.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

namespace {

struct Step {
    uint32_t key;
    TileCount nPts;  // 0: reached, left without records
    std::string final_name;
    bool exists = false;
    struct stat st {};
};

// True for a name the single run would reach through to something other
// than a file of its own.
bool written_through(const Step &s) {
    return s.exists && !replaceable_tile(s.final_name, s.st);
}

RunStatus write_through(const Step &s, const std::string &temporary) {
    const char *name = s.final_name.c_str();
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return RunStatus::failure("%s", tile_open_message(name).c_str());
    if (s.nPts == 0) {
        close(fd);
        remove(name);
        return {};
    }
    const int in = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    RunStatus written = in >= 0 && fstat(in, &st) == 0
                            ? copy_range(in, 0, fd, 0, static_cast<uint64_t>(st.st_size), name)
                            : tile_write_failure(name);
    if (in >= 0) close(in);
    if (close(fd) != 0 && !written.failed()) written = tile_write_failure(name);
    if (written.failed()) return written;
    unlink(temporary.c_str());
    return {};
}

bool exists_now(const std::string &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

}  // namespace

bool replaceable_tile(const std::string &name, const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && access(name.c_str(), W_OK) == 0;
}

namespace {

// Every tile the merge tasks merged, from their accounts, in tile order; fails
// unless they are every tile the parts reached, each with records exactly
// when a part holds some of it.
RunStatus merged_tiles(const std::string &work, const DistPlan &plan,
                       std::vector<PartTile> &merged) {
    std::vector<RunTile> tiles;
    if (const RunStatus s = gather_run_tiles(work, plan, tiles); s.failed()) return s;
    std::vector<PartTile> share;
    for (uint32_t m = 0; m < plan.merge_tasks; ++m) {
        const std::string path = merge_result_path(work, m);
        if (!read_tile_counts(path, plan.grid, share))
            return RunStatus::failure(
                "\nMerge task %u left no complete account of its tiles in %s\n", m + 1,
                path.c_str());
        merged.insert(merged.end(), share.begin(), share.end());
    }
    bool whole = merged.size() == tiles.size();
    for (size_t k = 0; whole && k < tiles.size(); ++k) {
        whole = merged[k].key == tiles[k].key && (merged[k].nPts > 0) == !tiles[k].holders.empty();
    }
    if (!whole)
        return RunStatus::failure("\nThe merge tasks in %s did not merge every tile reached\n",
                                  work.c_str());
    return {};
}

// A step of the commit for each merged tile: its final name, and what stands
// there now.
std::vector<Step> commit_steps(const DistPlan &plan, const std::vector<PartTile> &merged) {
    const TileNames finals = final_tile_names(plan);
    std::vector<Step> steps;
    steps.reserve(merged.size());
    for (const PartTile &t : merged) {
        Step s;
        s.key = t.key;
        s.nPts = t.nPts;
        s.final_name = finals.name(key_row(t.key), key_col(t.key));
        s.exists = lstat(s.final_name.c_str(), &s.st) == 0 || errno != ENOENT;
        steps.push_back(std::move(s));
    }
    return steps;
}

// First, the names the single run writes through, each written as it would
// write it; a resumed run passes over the tiles that the run before it had
// put in place, as its merge record shows.
RunStatus write_through_all(const DistPlan &plan, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        const std::string temporary = temporary_tile_name(s.final_name, plan.run_id);
        if (plan.resumed && s.nPts > 0 && !exists_now(temporary)) continue;
        if (!written_through(s)) continue;
        if (const RunStatus written = write_through(s, temporary); written.failed()) return written;
    }
    return {};
}

// Then every other name: a merged tile renamed onto it (keeping the
// permissions of the file it replaces, as a file rewritten in place does), or
// the final file of a tile reached without records deleted.
RunStatus put_in_place(const DistPlan &plan, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        if (written_through(s)) continue;
        const char *name = s.final_name.c_str();
        if (s.nPts == 0) {
            if (s.exists) remove(name);
            continue;
        }
        const std::string temporary = temporary_tile_name(s.final_name, plan.run_id);
        if (plan.resumed && !exists_now(temporary)) continue;
        if (s.exists) chmod(temporary.c_str(), s.st.st_mode & 07777);
        if (rename(temporary.c_str(), name) != 0)
            return RunStatus::failure("\nCannot put the merged tile %s in place of %s: %s\n",
                                      temporary.c_str(), name, strerror(errno));
    }
    return {};
}

}  // namespace

RunStatus commit_merged_tiles(const std::string &work, const DistPlan &plan,
                              TileInfoMap &merged_stats) {
    std::vector<PartTile> merged;
    if (const RunStatus s = merged_tiles(work, plan, merged); s.failed()) return s;
    const std::vector<Step> steps = commit_steps(plan, merged);
    if (const RunStatus s = write_through_all(plan, steps); s.failed()) return s;
    if (const RunStatus s = put_in_place(plan, steps); s.failed()) return s;
    for (const Step &s : steps) {
        if (s.nPts > 0) {
            if (RunStatus entered = enter_tile_count(merged_stats, s.key, s.nPts); entered.failed())
                return entered;
        }
    }
    return {};
}

void remove_temporary_tiles(const std::string &work, const DistPlan &plan) {
    // The files of merge attempts that ended before their renames.
    const std::string folder = prefix_folder(plan.prefix);
    const std::string mark = temporary_tail(plan.run_id) + kAttemptTag;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (strstr(e->d_name, mark.c_str()) != nullptr)
                unlink((folder == "." ? std::string(e->d_name) : folder + e->d_name).c_str());
        closedir(d);
    }
    std::vector<PartTile> tiles;
    const TileNames finals = final_tile_names(plan);
    // Every tile any part holds may have a temporary file; the parts' lists
    // name them all.
    for (size_t p = 0; p < plan.parts.size(); ++p) {
        if (!read_tile_counts(part_tiles_path(work, p), plan.grid, tiles)) continue;
        for (const PartTile &t : tiles) {
            if (t.nPts == 0) continue;
            const std::string name = finals.name(key_row(t.key), key_col(t.key));
            unlink(temporary_tile_name(name, plan.run_id).c_str());
        }
    }
}
