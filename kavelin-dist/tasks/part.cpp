// A part: tiles one slice of the list into its own folder of the work
// folder, as the single run tiles those inputs, with the whole run's grid and
// the inputs' numbering in the whole list; its report names the final tiles.
// Then it gives its tiles their headers, and lists the tiles it reached and
// the last input's header for the merge.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Kavelin.h"
#include "tasks/dead_runs.h"
#include "tasks/files.h"
#include "tasks/part.h"
#include "tasks/plan_file.h"
#include "tasks/task.h"
#include "tasks/task_record.h"
#include "tasks/test_hooks.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

namespace {

// The tiles an input's span reaches, by its header (in the survey's frame);
// 99, the span check's bound without -x, when it cannot be read.
uint64_t span_tiles(const std::string &name, const DistPlan &plan) {
    LAS12Header header;
    FILE *in = nullptr;
    if (open_input_header(name, &header, "%s", &in).failed()) return kMostSpanTiles;
    fclose(in);
    to_survey_frame(&header, plan.survey);
    const TileSpan s = input_tile_span(&header, &plan.grid, plan.TileSize, plan.Tile_Buffer);
    if (s.row_min > s.row_max || s.col_min > s.col_max) return kMostSpanTiles;
    return (s.row_max - s.row_min + 1ull) * (s.col_max - s.col_min + 1ull);
}

// The room a part keeps: its inputs' processing lines and a line for each
// of the tiles an input reaches, and the message it may end with.
uint64_t part_report_room(const DistPlan &plan, const SurveyInputs &inputs) {
    // Per input: its processing line with the input's name, "Distributed
    // to", and a line of a final tile name and a count for each tile of its
    // span (tiles beyond a header's extent are rare). Then a message naming
    // a file.
    constexpr uint64_t kLine = 64;
    const uint64_t name = plan.prefix.size() + 16 + kLine;
    uint64_t room = 4 * PATH_MAX;
    for (const SurveyInput &input : inputs.inputs)
        room += 2 * kLine + PATH_MAX + span_tiles(input.name, plan) * name;
    return room;
}

// The last input's header, as its part read it, and the list of the tiles
// reached, in the attempt's folder.
RunStatus write_part_lists(const std::string &attempt, const LAS14Header &last, size_t header_size,
                           const std::vector<PartTile> &tiles) {
    const std::string header = std::string(reinterpret_cast<const char *>(&last), header_size);
    if (const RunStatus s = write_whole_file(attempt + "/last-header", header); s.failed())
        return s;
    return write_part_tiles(attempt + "/tiles", tiles);
}

// The attempt's files (`files` names its tiles, `overview` tells whether it
// holds a share of the overview) into the part's folder, the list of tiles
// last, then the part's record.
RunStatus keep_attempt(const std::string &work, uint32_t part, const DistPlan &plan,
                       const std::string &attempt, const TileNames &files,
                       const std::vector<PartTile> &tiles, bool overview) {
    const TileNames kept = part_tile_names(work, part, plan.grid);
    std::vector<RecordedFile> wrote;
    auto keep = [&](const std::string &from, const std::string &to) {
        if (const RunStatus s = rename_file(from, to); s.failed()) return s;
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
    if (overview) {
        if (const RunStatus s = keep(attempt + "/overview.las", overview_path); s.failed())
            return s;
    } else {
        unlink(overview_path.c_str());  // an earlier attempt's, of a plan without an overview
    }
    if (const RunStatus s = keep(attempt + "/last-header", part_header_path(work, part));
        s.failed())
        return s;
    if (const RunStatus s = keep(attempt + "/tiles", part_tiles_path(work, part)); s.failed())
        return s;
    rmdir(attempt.c_str());
    wrote.push_back({part_stdout_path(work, part), ""});
    return write_task_record(part_folder(work, part),
                             task_command(program_path(), work, "part", part), wrote,
                             "part " + std::to_string(part + 1));
}

// The places of the later parts' records follow from the plan's counts: a
// part whose inputs now hold another number of records fails.
RunStatus check_overview_places(const ListSlice &slice, const Overview &overview) {
    const uint64_t held = overview.next_place() - slice.first_place;
    if (held == slice.points) return {};
    return RunStatus::failure("\nThe inputs of list entries %u to %u hold %" PRIu64
                              " point records, not the %" PRIu64
                              " their headers gave when the run was planned\n",
                              slice.first, slice.first + slice.count - 1, held, slice.points);
}

// What a part's tiling leaves in its attempt's folder: the tile files (named
// by `files`), the tiles reached with their records (every tile of an input's
// span, and those its records reached outside it), the last input's header as
// read, and whether it holds a share of the overview with records.
struct SliceTiled {
    TileNames files;
    std::vector<PartTile> tiles;
    LAS14Header last{};
    bool with_overview = false;
};

// The part's stretch of the list, from its list file in the work folder.
RunStatus read_part_list(const std::string &work, uint32_t part, SurveyInputs &inputs) {
    const std::string list = part_list_path(work, part);
    FILE *fp = fopen(list.c_str(), "r");
    if (fp == nullptr)
        return RunStatus::failure("\nCannot open the list of part %u, %s\n", part + 1,
                                  list.c_str());
    read_list_entries(fp, &inputs);
    fclose(fp);
    return {};
}

// Tiles the part's slice into the attempt's folder as the single run tiles
// those inputs, its report naming the final tiles; then gives the tiles their
// headers and ends the part's share of the overview, whose records are counted
// by their place in the whole survey.
RunStatus tile_the_slice(const DistPlan &plan, uint32_t part, const std::string &attempt,
                         const SurveyInputs &inputs, unsigned threads, SliceTiled &out) {
    const ListSlice &slice = plan.parts[part];
    out.files = build_tile_names(&plan.grid, attempt + "/");
    ListStretch stretch;
    stretch.shown = final_tile_names(plan);
    stretch.first = slice.first;
    stretch.filecount = plan.survey.filecount;
    std::optional<Overview> overview;
    const LasLayout layout = inputs_layout(plan.survey);
    if (plan.overview_step > 0)
        overview.emplace(attempt + "/overview.las", plan.overview_step, layout, slice.first_place);
    DistributionJob job;
    job.inputs = &inputs;
    job.survey = &plan.survey;
    job.grid = &plan.grid;
    job.tile_size = plan.TileSize;
    job.buffer = plan.Tile_Buffer;
    job.files = &out.files;
    job.stretch = &stretch;
    job.overview = overview ? &*overview : nullptr;
    job.threads = threads;
    DistributionResult distributed = distribute_points(job);
    if (distributed.status.failed()) return std::move(distributed.status);
    out.tiles = std::move(distributed.reached);
    if (overview) {
        if (const RunStatus s = check_overview_places(slice, *overview); s.failed()) return s;
    }
    const ListInputs creators{slice.first, &inputs};
    // The last input's header as read, the template of the tile headers.
    out.last = distributed.last;
    const TileInfoMap &tile_stats = distributed.tiles;  // the statistics of the part's tiles
    if (const RunStatus s =
            finalize_tile_headers(out.files, tile_stats, out.last, layout, creators);
        s.failed())
        return s;
    if (overview) {
        if (const RunStatus s = overview->finish(out.last); s.failed()) return s;
    }
    out.with_overview = overview && overview->records() > 0;
    return {};
}

}  // namespace

RunStatus run_part(const std::string &work, uint32_t part, unsigned threads) {
    DistPlan plan;
    if (const RunStatus s = read_plan_file(plan_path(work), plan); s.failed()) return s;
    if (part >= plan.parts.size())
        return RunStatus::failure("\nThe plan in %s has no part %u\n", work.c_str(), part + 1);
    end_with_the_driver();
    hold_work_folder(work);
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
    SurveyInputs inputs;  // the part's stretch of the list
    if (const RunStatus s = read_part_list(work, part, inputs); s.failed()) return s;
    keep_report_room(part_report_room(plan, inputs));
    // The records tiled so far, for the driver's live line.
    progress_to_file(part_progress_path(work, part));
    SliceTiled tiled;
    if (const RunStatus s = tile_the_slice(plan, part, attempt, inputs, threads, tiled); s.failed())
        return s;
    progress_count_now();
    if (const RunStatus s = test_hook_point(folder, "part", part); s.failed()) return s;

    const size_t header_size = inputs_layout(plan.survey).header_size;
    if (const RunStatus s = write_part_lists(attempt, tiled.last, header_size, tiled.tiles);
        s.failed())
        return s;
    fflush(stdout);
    const RunStatus kept =
        keep_attempt(work, part, plan, attempt, tiled.files, tiled.tiles, tiled.with_overview);
    if (kept.failed()) return kept;
    return test_pause_point(folder, "part", part);
}
