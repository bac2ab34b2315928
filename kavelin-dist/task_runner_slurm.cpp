// The Slurm engine's place: this build has none yet, so the driver refuses
// --engine slurm before anything is planned.
#include "task_runner.h"

bool slurm_engine_available(std::string &why) {
    why = "this build of kavelin-dist has no Slurm engine";
    return false;
}

bool run_stages_slurm(const RunnerOptions &, const std::vector<Stage> &stages,
                      std::vector<std::vector<TaskOutcome>> &outcomes,
                      const std::function<void(size_t)> &, int *) {
    outcomes.assign(stages.size(), {});
    for (size_t s = 0; s < stages.size(); ++s) outcomes[s].assign(stages[s].tasks.size(), {});
    return false;
}
