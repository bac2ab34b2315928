// A part: tiles one slice of the list into its own folder of the work
// folder, as the single run tiles those inputs, with the whole run's grid and
// the inputs' numbering in the whole list; its report names the final tiles.
// Then it gives its tiles their headers, and lists the tiles it reached and
// the last input's header for the merge.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dist.h"

RunStatus test_hook_point(const std::string &folder, const char *kind, uint32_t task) {
    const std::string me = std::string(kind) + ":" + std::to_string(task + 1);
    const char *kill_hook = getenv("KAVELIN_DIST_TEST_KILL");
    const char *hold_hook = getenv("KAVELIN_DIST_TEST_HOLD");
    if (kill_hook != nullptr && me == kill_hook) {
        fflush(stdout);
        fprintf(stderr, "kavelin-dist: KAVELIN_DIST_TEST_KILL ends %s with SIGKILL\n", me.c_str());
        raise(SIGKILL);
    }
    struct stat st;
    const std::string path = folder + "/held";
    if (hold_hook != nullptr && me == hold_hook && stat(path.c_str(), &st) != 0) {
        fflush(stdout);
        // An element of a job array is named by the array's id and its index.
        const char *array = getenv("SLURM_ARRAY_JOB_ID");
        const char *index = getenv("SLURM_ARRAY_TASK_ID");
        const char *job = getenv("SLURM_JOB_ID");
        const std::string id = array != nullptr && index != nullptr
                                   ? std::string(array) + "_" + index
                                   : std::string(job != nullptr ? job : "");
        const std::string held = id + "\n" + std::to_string(getpid()) + "\n";
        if (!write_whole_file(path + ".tmp", held) ||
            rename((path + ".tmp").c_str(), path.c_str()) != 0)
            return RunStatus::failure("\nCannot write %s\n", path.c_str());
        for (;;) pause();
    }
    return {};
}

RunStatus run_part(const std::string &work, uint32_t part) {
    DistPlan plan;
    if (const RunStatus s = read_plan_file(plan_path(work), plan); s.failed()) return s;
    if (part >= plan.parts.size())
        return RunStatus::failure("\nThe plan in %s has no part %u\n", work.c_str(), part + 1);
    const ListSlice &slice = plan.parts[part];
    end_with_the_driver();
    hold_work_folder(work);
    keep_report_room(part_report_room(plan, part));
    // A part run again forgets its record first, as it no longer holds. Each
    // attempt writes into a folder of its own and renames its files into the
    // part's folder at its end, so that an earlier attempt that still runs
    // somewhere (its node taken for lost) never mixes its files with this one's.
    const std::string folder = part_folder(work, part);
    remove_task_record(folder);
    const std::string attempt = folder + "/" + attempt_suffix().substr(1);
    if (mkdir(attempt.c_str(), 0777) != 0)
        return RunStatus::failure("\nCannot create the folder %s: %s\n", attempt.c_str(),
                                  strerror(errno));
    const std::string list = part_list_path(work, part);
    FILE *fp = fopen(list.c_str(), "r");
    if (fp == nullptr)
        return RunStatus::failure("\nCannot open the list of part %u, %s\n", part + 1,
                                  list.c_str());

    initializeTileStructure();
    const TileNames files = build_tile_names(&plan.grid, attempt + "/");
    const TileNames kept = part_tile_names(work, part, plan.grid);
    ListStretch stretch;
    stretch.shown = final_tile_names(plan);
    stretch.first = slice.first;
    stretch.filecount = plan.survey.filecount;
    LAS12Header ph12;
    // The tiles reached, with their records: every tile of an input's span,
    // and those its records reached outside it.
    std::vector<PartTile> tiles;
    // The part's share of the overview: its records are counted by their
    // place in the whole survey.
    std::optional<Overview> overview;
    const std::string overview_there = attempt + "/overview.las";
    if (plan.overview_step > 0)
        overview.emplace(overview_there, plan.overview_step, slice.first_place);
    RunStatus distributed =
        distribute_points(fp, plan.survey, &plan.grid, plan.TileSize, plan.Tile_Buffer, files,
                          &ph12, &tiles, &stretch, overview ? &*overview : nullptr);
    if (distributed.failed()) return distributed;
    fclose(fp);
    // The places of the later parts' records follow from the plan's counts.
    if (overview && overview->next_place() - slice.first_place != slice.points)
        return RunStatus::failure(
            "\nThe inputs of list entries %u to %u hold %" PRIu64
            " point records, not the %" PRIu64 " their headers gave when the run was planned\n",
            slice.first, slice.first + slice.count - 1, overview->next_place() - slice.first_place,
            slice.points);
    // The last input's header as read, before the tile headers are made from it.
    const LAS12Header last = ph12;
    if (const RunStatus s = finalize_tile_headers(files, &ph12); s.failed()) return s;
    if (overview) {
        if (const RunStatus s = overview->finish(last); s.failed()) return s;
    }
    if (const RunStatus s = test_hook_point(part_folder(work, part), "part", part); s.failed())
        return s;

    const std::string header_path = part_header_path(work, part);
    const std::string header_there = attempt + "/last-header";
    if (!write_whole_file(header_there,
                          std::string(reinterpret_cast<const char *>(&last), sizeof last)))
        return RunStatus::failure("\nCannot write %s: %s\n", header_there.c_str(),
                                  strerror(errno));
    const std::string tiles_path = part_tiles_path(work, part);
    const std::string tiles_there = attempt + "/tiles";
    if (!write_part_tiles(tiles_there, tiles))
        return RunStatus::failure("\nCannot write %s: %s\n", tiles_there.c_str(),
                                  strerror(errno));
    fflush(stdout);

    // The attempt's files into the part's folder, the list of tiles last.
    std::vector<RecordedFile> wrote;
    auto keep = [&](const std::string &from, const std::string &to) {
        if (rename(from.c_str(), to.c_str()) != 0)
            return RunStatus::failure("\nCannot rename %s to %s: %s\n", from.c_str(), to.c_str(),
                                      strerror(errno));
        wrote.push_back({to, ""});
        return RunStatus{};
    };
    for (const PartTile &t : tiles) {
        if (t.nPts == 0) continue;
        const RunStatus s = keep(files.name(key_row(t.key), key_col(t.key)),
                                 kept.name(key_row(t.key), key_col(t.key)));
        if (s.failed()) return s;
    }
    const std::string overview_path = part_overview_path(work, part);
    if (overview && overview->records() > 0) {
        if (const RunStatus s = keep(overview_there, overview_path); s.failed()) return s;
    } else {
        unlink(overview_path.c_str());  // an earlier attempt's, of a plan without an overview
    }
    if (const RunStatus s = keep(header_there, header_path); s.failed()) return s;
    if (const RunStatus s = keep(tiles_there, tiles_path); s.failed()) return s;
    rmdir(attempt.c_str());
    wrote.push_back({part_stdout_path(work, part), ""});
    std::string failed;
    if (!write_task_record(folder, task_command(program_path(), work, "part", part), wrote, failed))
        return RunStatus::failure("\nCannot write the record of part %u: %s\n", part + 1,
                                  failed.c_str());
    return {};
}
