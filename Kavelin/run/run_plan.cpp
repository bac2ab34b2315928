// The phases of a tiling run before the distribution: the command line and
// its values, the banner, the list survey and the data summary, the tile
// grid and the tiling information, the checks of the outputs, and the
// report of the tiles each input reaches.
#include "run/run_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/base.h"
#include "distribution/distribution.h"
#include "index/index.h"
#include "plan/plan.h"
#include "run/run_lock.h"

// The command line, with the banner once it has the right number of
// arguments.
static RunStatus read_command_line(int argc, char **argv, TilingPlan &plan) {
    return parse_command_line(argc, argv, &plan.options);
}

// The list read once, the survey of its inputs and the data summary.
static RunStatus survey_inputs(TilingPlan &plan) {
    const char *ASCIIfile = plan.options.list.c_str();
    if (RunStatus s = read_list_file(ASCIIfile, &plan.inputs); s.failed()) return s;
    LAS12Header &merged = plan.merged;
    RunStatus surveyed =
        survey_list(plan.inputs, ASCIIfile, &merged, &plan.survey, plan.options.extended);
    if (surveyed.failed()) return surveyed;

    printf("\nTotal Number of Points in data: %15" PRIu64 "\n", plan.survey.total_points);
    printf("Min X in data:                  %18.2f\n", merged.MinX);
    printf("Max X in data:                  %18.2f\n", merged.MaxX);
    printf("Min Y in data:                  %18.2f\n", merged.MinY);
    printf("Max Y in data:                  %18.2f\n", merged.MaxY);
    printf("X Range:                        %18.2f\n", merged.MaxX - merged.MinX);
    printf("Y Range:                        %18.2f\n", merged.MaxY - merged.MinY);
    return {};
}

// The tile grid over the merged header, and the tiling information.
static RunStatus lay_grid(TilingPlan &plan) {
    TileGrid &grid = plan.grid;
    RunStatus laid = lay_tile_grid(&plan.merged, plan.options, &grid);
    if (laid.failed()) return laid;
    printf("\nTiling Information\n");
    printf("------------------\n");
    printf("X Min       %38.2f\n", grid.XMin);
    printf("Y Min       %38.2f\n", grid.YMin);
    printf("X Max       %38.2f\n", grid.XMax);
    printf("Y Max       %38.2f\n", grid.YMax);
    printf("Tile Rows  %36u\n", static_cast<unsigned>(grid.Rows));
    printf("Tile Cols  %36u\n", static_cast<unsigned>(grid.Cols));
    printf("# of Tiles  %35u\n", static_cast<unsigned>(grid.Rows) * grid.Cols);
    return {};
}

// The outputs: the tiles' names, with -s the index's size and files, and
// their clashes with the files the run reads.
static RunStatus check_outputs(TilingPlan &plan) {
    const TilingOptions &options = plan.options;
    plan.tileNames = build_tile_names(&plan.grid, options.prefix, options.compressed);
    std::vector<std::string> index_names;
    if (options.index) {
        if (RunStatus s = check_index_size(&plan.grid); s.failed()) return s;
        index_names = index_output_names(options.prefix, options.widens());
        plan.index_crs =
            find_index_crs(plan.inputs, options.prefix, options.widens(), options.compressed);
        index_names.insert(index_names.end(), plan.index_crs.names.begin(),
                           plan.index_crs.names.end());
        index_names.insert(index_names.end(), plan.index_crs.dataset.begin(),
                           plan.index_crs.dataset.end());
    }
    return check_output_names(plan.inputs, options.list.c_str(), &plan.grid, plan.tileNames,
                              index_names);
}

RunStatus plan_tiling_run(int argc, char **argv, TilingPlan &plan) {
    if (RunStatus s = read_command_line(argc, argv, plan); s.failed()) return s;
    // One run at a time on the prefix: nothing is read or written before.
    if (RunStatus s = lock_tile_prefix(plan.options.prefix, &plan.lock); s.failed()) return s;
    if (RunStatus s = survey_inputs(plan); s.failed()) return s;
    if (RunStatus s = lay_grid(plan); s.failed()) return s;
    if (RunStatus s = check_outputs(plan); s.failed()) return s;

    printf("\nTiles per laser file ...\n");
    RunStatus spans = check_number_tiles_per_las(plan.inputs, plan.options.tile_size, &plan.grid,
                                                 plan.options.buffer);
    if (spans.failed()) return spans;
    printf("\n");
    return {};
}

// The LASzip record of the tiles of -z in `record`, and null without -z.
static RunStatus tiles_record(const TilingPlan &plan, laz::LaszipRecord &record,
                              const laz::LaszipRecord **compressed) {
    *compressed = nullptr;
    if (!plan.options.compressed) return {};
    const LasLayout layout = inputs_layout(plan.survey);
    const laz::Status s = laz::make_laszip_record(layout.format, layout.record_length, record);
    if (!s.ok())
        return RunStatus::failure("\nThe tiles cannot be LAZ files: %s\n", s.message().c_str());
    *compressed = &record;
    return {};
}

RunStatus tile_planned_run(const TilingPlan &plan) {
    if (RunStatus s = stop_point(plan.options.prefix); s.failed()) return s;
    laz::LaszipRecord record;
    const laz::LaszipRecord *compressed = nullptr;
    if (RunStatus s = tiles_record(plan, record, &compressed); s.failed()) return s;
    std::optional<Overview> overview;
    if (!plan.index_crs.dataset.empty())
        overview.emplace(overview_file_name(plan.options.prefix, plan.options.compressed),
                         overview_step(plan.survey.total_points), inputs_layout(plan.survey), 0,
                         compressed);
    DistributionJob job;
    job.inputs = &plan.inputs;
    job.survey = &plan.survey;
    job.grid = &plan.grid;
    job.tile_size = plan.options.tile_size;
    job.buffer = plan.options.buffer;
    job.files = &plan.tileNames;
    job.overview = overview ? &*overview : nullptr;
    // LAZ files keep every processor busy decoding and encoding.
    const unsigned threads =
        compressed != nullptr || plan.survey.laz_inputs ? plan.laz_threads : plan.threads;
    job.threads = threads;
    job.compressed = compressed;
    DistributionResult distributed = distribute_points(job);
    if (distributed.status.failed()) return std::move(distributed.status);
    const TileInfoMap &tiles = distributed.tiles;
    // LAS 1.4 tiles take the extended VLRs of the inputs that created them.
    const LasLayout layout = inputs_layout(plan.survey);
    const ListInputs inputs{1, &plan.inputs};
    const LAS14Header &last = distributed.last;  // the template of the final headers
    if (RunStatus s =
            finalize_tile_headers(plan.tileNames, tiles, last, layout, inputs, compressed, threads);
        s.failed())
        return s;
    if (overview) {
        if (RunStatus s = overview->finish(last); s.failed()) return s;
    }
    return finish_tiling_run(plan, tiles, overview && overview->records() > 0);
}

RunStatus finish_tiling_run(const TilingPlan &plan, const TileInfoMap &tiles, bool overview) {
    printf("\r%78s", "");
    if (plan.options.index) {
        if (RunStatus s = save_tile_index(plan, tiles, overview); s.failed()) return s;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - plan.options.started)
            .count();
    printf("\nElapsed time %.3f seconds\n", elapsed);
    return {};
}

// The virtual point cloud of the tiles, after the rest of the index. A run
// whose overview holds no record removes the overview of an earlier run.
static RunStatus save_tile_dataset(const TilingPlan &plan, const TileInfoMap &tiles, bool overview,
                                   const std::function<RunStatus()> &stop) {
    if (plan.index_crs.dataset.empty()) return {};
    const std::string overview_name =
        overview_file_name(plan.options.prefix, plan.options.compressed);
    struct stat st;
    if (!overview && lstat(overview_name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        unlink(overview_name.c_str()) != 0 && errno != ENOENT)
        return RunStatus::failure("%s", outdated_index_message(overview_name).c_str());
    const VpcSystem system{plan.index_crs.system, plan.index_crs.epsg};
    return write_vpc(tiles, vpc_file_name(plan.options.prefix), plan.tileNames, system,
                     inputs_layout(plan.survey), overview ? overview_name : "", stop);
}

RunStatus save_tile_index(const TilingPlan &plan, const TileInfoMap &tiles, bool overview) {
    // A stop signal ends the run before the next of the index's files.
    auto stop = [&] { return stop_point(plan.options.prefix, StopLeaves::index); };
    printf("\rSaving tile extent to shapefile ...\n");
    if (plan.options.widens()) {
        if (RunStatus s = stop(); s.failed()) return s;
        RunStatus s = tiles_to_shapefile(tiles, plan.options.prefix, "_w_buffer",
                                         plan.options.tile_size, &plan.grid, plan.options.buffer);
        if (s.failed()) return s;
    }
    if (RunStatus s = stop(); s.failed()) return s;
    RunStatus s =
        tiles_to_shapefile(tiles, plan.options.prefix, "", plan.options.tile_size, &plan.grid, 0.0);
    if (s.failed()) return s;
    if (RunStatus stopped = stop(); stopped.failed()) return stopped;
    if (RunStatus saved = save_index_crs(plan.index_crs); saved.failed()) return saved;
    if (RunStatus stopped = stop(); stopped.failed()) return stopped;
    printf("Saving tile corner coordinates to shapefile ...\n");
    const std::string filename = plan.options.prefix + "_TileCoords.dbf";
    if (RunStatus s = tiles_to_corner_table(tiles, filename, &plan.grid, plan.options.tile_size);
        s.failed())
        return s;
    if (RunStatus stopped = stop(); stopped.failed()) return stopped;
    return save_tile_dataset(plan, tiles, overview, stop);
}
