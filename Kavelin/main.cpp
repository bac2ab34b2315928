// The tiler's driver: the phases of one run, in order.
#include "run/run_plan.h"

int main(int argc, char **argv) {
    // Command line, survey, grid, output checks and span report; then the
    // distribution, the final tile headers, the index and the elapsed time.
    tile_planned_run(plan_tiling_run(argc, argv));
    return 0;
}
