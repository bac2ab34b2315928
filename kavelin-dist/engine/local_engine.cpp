// The local engine behind the Engine interface: the stages run as processes here
// (run_local), max_parallel tasks at a time, one stage a call.
#include "engine/engine_kinds.h"

namespace kavelin_dist::detail {

namespace {

class LocalEngine final : public Engine {
  public:
    const char *name() const override {
        return "local";
    }
    RunStatus available() const override {
        return {};
    }
    bool takes_sbatch_args() const override {
        return false;
    }
    bool retries_tasks() const override {
        return false;
    }
    unsigned retries_so_far(const std::string &) const override {
        return 0;
    }
    bool stage_a_call() const override {
        return true;
    }
    bool runs_children() const override {
        return true;
    }
    // Its tasks end with the driver that started them.
    void end_earlier_tasks(const std::string &) const override {}
    RunResult run(const EngineCall &call, const RunnerOptions &options) const override {
        LocalOptions local;
        local.max_parallel = options.max_parallel;
        local.task_ended = call.ended;
        local.stop_requested = options.stop_requested;
        return run_local(call.stages, local);
    }
};

}  // namespace

const Engine &local_engine() {
    static const LocalEngine engine;
    return engine;
}

}  // namespace kavelin_dist::detail
