// The tiler's driver: the phases of one run, in order.
#include "base/base.h"
#include "distribution/distribution.h"
#include "run/run.h"

int main(int argc, char **argv) {
    // Command line, survey, grid, output checks and span report; then the
    // distribution, the final tile headers, the index and the elapsed time.
    // A phase that fails gives its status back; the run ends here with it.
    // SIGINT, SIGTERM and SIGHUP stop the run at its next stop point.
    catch_stop_signals();
    TilingPlan plan;
    plan.threads = distribution_threads();  // KAVELIN_THREADS, read here once
    plan.laz_threads = distribution_threads(kMaxDistributionThreads);
    RunStatus status = plan_tiling_run(argc, argv, plan);
    if (!status.failed()) status = tile_planned_run(plan);
    return end_run(status);
}
