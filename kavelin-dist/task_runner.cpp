// The choice of engine behind run_stages.
#include "task_runner.h"

bool engine_available(const std::string &engine, std::string &why) {
    if (engine == "local") return true;
    if (engine == "slurm") return slurm_engine_available(why);
    why = "there is no engine of that name";
    return false;
}

bool run_stages(const RunnerOptions &options, const std::vector<Stage> &stages,
                std::vector<std::vector<TaskOutcome>> &outcomes,
                const std::function<void(size_t)> &stage_done, int *interrupted) {
    if (options.engine == "slurm")
        return run_stages_slurm(options, stages, outcomes, stage_done, interrupted);
    return run_stages_local(options, stages, outcomes, stage_done, interrupted);
}
