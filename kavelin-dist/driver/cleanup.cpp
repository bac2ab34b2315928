// The driver's cleanup: the tasks' standard error on the driver's, the merge's
// temporary tiles and the work folder removed, or the folder kept.
#include "driver/cleanup.h"

#include <cstdio>

#include "merge/commit.h"
#include "tasks/dead_runs.h"
#include "tasks/files.h"
#include "tasks/work_folder.h"

namespace {

// What the tasks wrote to their standard error, in task order, on the
// driver's. (A task's own standard error is a file: on a terminal, the
// parts' progress lines would run into each other.)
void forward_task_errors(const std::string &work, const DistPlan &plan) {
    std::string bytes;
    for (size_t p = 0; p < plan.parts.size(); ++p)
        if (read_whole_file(part_stderr_path(work, p), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
    for (size_t m = 0; m < plan.merge_tasks; ++m)
        if (read_whole_file(merge_stderr_path(work, m), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
}

}  // namespace

void clean_up(Cleanup &cleanup) {
    if (!cleanup.armed) return;
    cleanup.armed = false;
    fflush(stdout);
    if (cleanup.plan) {
        forward_task_errors(cleanup.work, *cleanup.plan);
        remove_temporary_tiles(cleanup.work, *cleanup.plan);
    }
    if (cleanup.keep_work) {
        release_work_folder(cleanup.work);
        fprintf(stderr, "kavelin-dist: the work folder %s is kept\n", cleanup.work.c_str());
    } else {
        remove_work_folder(cleanup.work);
    }
}
