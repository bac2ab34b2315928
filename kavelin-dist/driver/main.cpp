// kavelin-dist: a split run's driver (options.h, driver.h), or one of the
// hidden sub-commands that the engines run for the parts and merge tasks
// (part.h, merge.h).
//
//   kavelin-dist [options] -- <Kavelin arguments>
//   kavelin-dist [options] --resume <work folder> [-- <Kavelin arguments>]
//   kavelin-dist --run-part <work folder> <part, from 1>
//   kavelin-dist --run-merge <work folder> <merge task, from 1>
#include <cstdlib>
#include <exception>
#include <functional>

#include "base/base.h"
#include "distribution/distribution.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "merge/merge.h"
#include "tasks/part.h"
#include "tasks/task.h"

namespace {

// The sub-commands' task number, from 1, in `task`.
RunStatus task_number(const char *text, uint32_t &task) {
    char *end = nullptr;
    const unsigned long n = strtoul(text, &end, 10);
    if (*text < '1' || *text > '9' || *end != '\0' || n > 65535)
        return RunStatus::failure("\nInvalid task number %s\n", text);
    task = static_cast<uint32_t>(n - 1);
    return {};
}

// A part or a merge task, as an engine runs it.
RunStatus run_task(int argc, char **argv) {
    if (argc != 4)
        return RunStatus::failure("\n%s needs a work folder and a task number\n", argv[1]);
    uint32_t task = 0;
    if (const RunStatus s = task_number(argv[3], task); s.failed()) return s;
    if (argv[1] == task_option("part"))
        return run_part(argv[2], task, distribution_threads());  // KAVELIN_THREADS, read once
    return run_merge(argv[2], task);
}

// `step`, with whatever it did not foresee and the C++ library reports as an
// exception taken as its failure.
RunStatus guarded(const std::function<RunStatus()> &step) {
    try {
        return step();
    } catch (const std::exception &e) {
        return unforeseen_failure(e.what());
    } catch (...) {
        return unforeseen_failure("an exception of no known kind");
    }
}

}  // namespace

// Only here does a run end: its last words printed, then, for the driver,
// its cleanup.
int main(int argc, char **argv) {
    if (argc >= 2 && is_task_option(argv[1]))
        return end_run(guarded([&] { return run_task(argc, argv); }));
    // The driver: SIGINT, SIGTERM and SIGHUP stop the run (its tasks are
    // stopped or cancelled on the engine), and the run ends as it ends with
    // Kavelin at that point, the tile files as they were.
    catch_stop_signals();
    Options o;
    if (const RunStatus s = guarded([&] { return parse_options(argc, argv, o); });
        s.failed() || o.help)
        return end_run(s);
    Cleanup cleanup;
    const int status = end_run(guarded([&] { return drive(o, argc, argv, cleanup); }));
    clean_up(cleanup);
    cleanup.lock.release();
    return status;
}
