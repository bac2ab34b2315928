// The phases of a tiling run before the distribution: the command line and
// its values, the banner, the list survey and the data summary, the tile
// grid and the tiling information, the checks of the outputs, and the
// report of the tiles each input reaches.
#include "run/run_plan.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "distribution/distribution.h"
#include "distribution/tile_headers.h"
#include "distribution/tile_statistics.h"
#include "index/index_crs.h"
#include "index/tile_index.h"
#include "plan/command_line.h"
#include "plan/list_survey.h"
#include "plan/output_names.h"
#include "plan/span_check.h"
#include "plan/tile_grid.h"
#include "plan/tile_names.h"
#include "run/run_end.h"

// The value of -r or -b, refused when it has more than three decimals.
static double switch_value(const char *text, const char *what) {
    const double value = atof(text);
    if (!has_three_decimals(text)) {
        printf("\nFinest acceptable %s precision is three digits. ", what);
        fail_run("You specified %f\n", value);
    }
    return value;
}

TilingPlan plan_tiling_run(int argc, char **argv) {
    TilingPlan plan;

    // Command line.
    Flags &FlagInit = plan.FlagInit;
    const uint16_t nFlags = Find_Flag_Args(argc, argv, &FlagInit);
    if (argc == 1) {
        credits();
        usage();
        end_run();
    }
    if (argc != nFlags + 4) {
        credits();
        printf("\nMissing, or excessive number of, arguments\n");
        usage();
        end_run();
    }
    credits();
    plan.startTime = std::chrono::steady_clock::now();

    check_Flag_Args(argc, argv, &FlagInit);
    if (FlagInit.r_cnt == 1) plan.resolution = switch_value(argv[FlagInit.r_pos + 1], "resolution");
    if (FlagInit.b_cnt == 1) plan.Tile_Buffer = switch_value(argv[FlagInit.b_pos + 1], "buffer");

    plan.ASCIIfile = argv[1];
    plan.TilePrefix = argv[2];
    check_nonzero_argument(argv[3]);
    plan.TileSize = atof(argv[3]);
    if (plan.TileSize < 0.1) {
        printf("\nTile Size is too small %s\n", argv[3]);
        usage();
        end_run();
    }
    if (plan.Tile_Buffer > 0.5 * plan.TileSize)
        fail_run("\nTile buffer should be less than half the TileSize\n");

    // List survey.
    const char *ASCIIfile = plan.ASCIIfile.c_str();
    FILE *fp_a = fopen(ASCIIfile, "r");
    struct stat list_stat;
    if (fp_a != nullptr && fstat(fileno(fp_a), &list_stat) == 0 && S_ISDIR(list_stat.st_mode)) {
        fclose(fp_a);  // a directory opens, but holds no text to read
        fp_a = nullptr;
    }
    if (fp_a == nullptr) fail_run("\nCannot open ASCII file %s for reading\n", ASCIIfile);
    plan.fp_a = fp_a;
    LAS12Header &ph12output = plan.ph12output;
    plan.survey = survey_list(fp_a, ASCIIfile, &ph12output);

    // Data summary.
    printf("\nTotal Number of Points in data: %15" PRIu64 "\n", plan.survey.total_points);
    printf("Min X in data:                  %18.2f\n", ph12output.MinX);
    printf("Max X in data:                  %18.2f\n", ph12output.MaxX);
    printf("Min Y in data:                  %18.2f\n", ph12output.MinY);
    printf("Max Y in data:                  %18.2f\n", ph12output.MaxY);
    printf("X Range:                        %18.2f\n", ph12output.MaxX - ph12output.MinX);
    printf("Y Range:                        %18.2f\n", ph12output.MaxY - ph12output.MinY);

    // Tile grid.
    Tile &pTile = plan.pTile;
    lay_tile_grid(&ph12output, &FlagInit, plan.resolution, plan.Tile_Buffer, plan.TileSize,
                  &pTile);
    printf("\nTiling Information\n");
    printf("------------------\n");
    printf("X Min       %38.2f\n", pTile.XMin);
    printf("Y Min       %38.2f\n", pTile.YMin);
    printf("X Max       %38.2f\n", pTile.XMax);
    printf("Y Max       %38.2f\n", pTile.YMax);
    printf("Tile Rows  %36u\n", static_cast<unsigned>(pTile.Rows));
    printf("Tile Cols  %36u\n", static_cast<unsigned>(pTile.Cols));
    printf("# of Tiles  %35u\n", static_cast<unsigned>(pTile.Rows) * pTile.Cols);

    // Outputs: names, index size, clashes with the inputs; statistics.
    plan.tileNames = build_tile_names(&pTile, plan.TilePrefix);
    std::vector<std::string> index_names;
    if (FlagInit.s_cnt == 1) {
        check_index_size(&pTile);
        index_names = index_output_names(plan.TilePrefix, FlagInit.b_cnt == 1);
        plan.index_crs = find_index_crs(fp_a, plan.TilePrefix, FlagInit.b_cnt == 1);
        index_names.insert(index_names.end(), plan.index_crs.names.begin(),
                           plan.index_crs.names.end());
    }
    check_output_names(fp_a, ASCIIfile, &pTile, plan.tileNames, index_names);
    initializeTileStructure();
    rewind(fp_a);

    // Span check.
    printf("\nTiles per laser file ...\n");
    check_number_tiles_per_las(fp_a, plan.TileSize, &pTile, plan.Tile_Buffer);
    printf("\n");
    rewind(fp_a);
    return plan;
}

void tile_planned_run(const TilingPlan &plan) {
    LAS12Header ph12;
    distribute_points(plan.fp_a, plan.survey, &plan.pTile, plan.TileSize, plan.Tile_Buffer,
                      plan.tileNames, &ph12);
    fclose(plan.fp_a);
    finalize_tile_headers(plan.tileNames, &ph12);
    finish_tiling_run(plan);
}

void finish_tiling_run(const TilingPlan &plan) {
    printf("\r%78s", "");
    if (plan.FlagInit.s_cnt == 1) save_tile_index(plan);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - plan.startTime).count();
    printf("\nElapsed time %.3f seconds\n", elapsed);
}

void save_tile_index(const TilingPlan &plan) {
    printf("\rSaving tile extent to shapefile ...\n");
    if (plan.FlagInit.b_cnt == 1)
        tiles_to_shapefile(plan.TilePrefix, "_w_buffer", plan.TileSize, &plan.pTile,
                           plan.Tile_Buffer);
    tiles_to_shapefile(plan.TilePrefix, "", plan.TileSize, &plan.pTile, 0.0);
    save_index_crs(plan.index_crs);
    printf("Saving tile corner coordinates to shapefile ...\n");
    const std::string filename = plan.TilePrefix + "_TileCoords.dbf";
    createCoordinateDBF(filename);
    addtoCoordinateDBF(filename, &plan.pTile, plan.TileSize);
}
