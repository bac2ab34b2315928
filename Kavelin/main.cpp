// The tiler's driver: the phases of one run, in order.
#include "base/base.h"
#include "distribution/distribution.h"
#include "run/run.h"

int main(int argc, char **argv) {
    // Command line, survey, grid, output checks and span report; then the
    // distribution, the final tile headers, the index and the elapsed time.
    // A phase that fails gives its status back; the run ends here with it.
    // SIGINT, SIGTERM and SIGHUP stop the run at its next stop point.
    // Whatever a phase did not foresee and the C++ library reports as an
    // exception ends the run here as a failure does: the report so far is
    // printed, and the lock of the prefix is removed with the plan.
    catch_stop_signals();
    TilingPlan plan;
    RunStatus status;
    try {
        plan.threads = distribution_threads();  // KAVELIN_THREADS, read here once
        plan.laz_threads = distribution_threads(kMaxDistributionThreads);
        status = plan_tiling_run(argc, argv, plan);
        if (!status.failed()) status = tile_planned_run(plan);
    } catch (const std::exception &e) {
        status = unforeseen_failure(e.what());
    } catch (...) {
        status = unforeseen_failure("an exception of no known kind");
    }
    return end_run(status);
}
