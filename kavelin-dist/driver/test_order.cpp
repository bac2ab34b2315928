// The test hook KAVELIN_DIST_TEST_REVERSE: an engine handed each stage's
// tasks from the last, one at a time (see test_order.h).
#include "driver/test_order.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// Task k of a stage of `count` tasks is the engine's task `count - 1 - k`, and
// the other way round.
size_t turned(size_t count, size_t k) {
    return count - 1 - k;
}

// The engine `inner`, handed each stage's tasks from the last and one at a
// time; its results come back in the stage's own order.
class ReversedOrder final : public Engine {
  public:
    explicit ReversedOrder(const Engine &inner) : inner_(inner) {}
    const char *name() const override {
        return inner_.name();
    }
    RunStatus available() const override {
        return inner_.available();
    }
    bool takes_sbatch_args() const override {
        return inner_.takes_sbatch_args();
    }
    bool retries_tasks() const override {
        return inner_.retries_tasks();
    }
    unsigned retries_so_far(const std::string &work) const override {
        return inner_.retries_so_far(work);
    }
    bool stage_a_call() const override {
        return inner_.stage_a_call();
    }
    bool runs_children() const override {
        return inner_.runs_children();
    }
    void end_earlier_tasks(const std::string &work) const override {
        inner_.end_earlier_tasks(work);
    }
    kavelin_dist::RunResult run(const EngineCall &call,
                                const RunnerOptions &options) const override;

  private:
    const Engine &inner_;
};

kavelin_dist::RunResult ReversedOrder::run(const EngineCall &call,
                                           const RunnerOptions &options) const {
    EngineCall reversed;
    for (const Stage &stage : call.stages) {
        reversed.stages.push_back({stage.name, {stage.tasks.rbegin(), stage.tasks.rend()}});
    }
    const auto count = [&call](size_t stage) { return call.stages[stage].tasks.size(); };
    if (call.finished)
        reversed.finished = [&](size_t stage, size_t task) {
            return call.finished(stage, turned(count(stage), task));
        };
    if (call.ended)
        reversed.ended = [&](size_t stage, size_t task, const TaskResult &result) {
            call.ended(stage, turned(count(stage), task), result);
        };
    RunnerOptions one_at_a_time = options;
    one_at_a_time.max_parallel = 1;
    kavelin_dist::RunResult result = inner_.run(reversed, one_at_a_time);
    for (kavelin_dist::StageResult &stage : result.stages)
        std::reverse(stage.tasks.begin(), stage.tasks.end());
    if (result.failed_stage >= 0 && result.failed_task >= 0 &&
        static_cast<size_t>(result.failed_stage) < call.stages.size())
        result.failed_task = static_cast<int>(
            turned(count(result.failed_stage), static_cast<size_t>(result.failed_task)));
    return result;
}

}  // namespace

TestOrder::TestOrder(const Engine &given) : given_(given) {
    if (getenv("KAVELIN_DIST_TEST_REVERSE") != nullptr && given.stage_a_call())
        reversed_ = std::make_unique<ReversedOrder>(given);
}
