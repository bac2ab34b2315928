// The tiler's driver: the phases of one run, in order, and the console report
// of the elapsed time.
#include <chrono>
#include <cstdio>

#include "Kavelin.h"

int main(int argc, char **argv) {
    // Command line, survey, grid, output checks and span report.
    const TilingPlan plan = plan_tiling_run(argc, argv);

    // Distribution and final tile headers.
    LAS12Header ph12;
    distribute_points(plan.fp_a, plan.survey, &plan.pTile, plan.TileSize, plan.Tile_Buffer,
                      plan.tileNames, &ph12);
    fclose(plan.fp_a);
    finalize_tile_headers(plan.tileNames, &ph12);

    printf("\r%78s", "");

    if (plan.FlagInit.s_cnt == 1) save_tile_index(plan);

    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - plan.startTime).count();
    printf("\nElapsed time %.3f seconds\n", elapsed);
    return 0;
}
