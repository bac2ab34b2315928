// The driver's stages run by an engine: the calls in order, the stop signals
// the engine's while they run, and how a task ended in the driver's words.
#include <signal.h>

#include <iterator>
#include <string>
#include <utility>

#include "driver/task_runner.h"
#include "engine/engine.h"

namespace kd = kavelin_dist;

namespace {

// The stop signals are the engine's while stages run, and as they were
// before and after.
class StopHandlers {
  public:
    StopHandlers() {
        for (int k = 0; k < count_; ++k) sigaction(kd::stop_signals[k], nullptr, &saved_[k]);
        kd::clear_stop();
        kd::install_stop_handlers();
        // A signal that the driver was started with ignored (as under nohup)
        // stays ignored.
        for (int k = 0; k < count_; ++k)
            if (saved_[k].sa_handler == SIG_IGN)
                sigaction(kd::stop_signals[k], &saved_[k], nullptr);
    }
    ~StopHandlers() {
        for (int k = 0; k < count_; ++k) sigaction(kd::stop_signals[k], &saved_[k], nullptr);
    }
    StopHandlers(const StopHandlers &) = delete;
    StopHandlers &operator=(const StopHandlers &) = delete;

  private:
    static constexpr int count_ = std::size(kd::stop_signals);
    struct sigaction saved_[count_];
};

// Task k of a stage is the engine's task at(k).
struct Order {
    bool reverse;
    size_t count;
    size_t at(size_t k) const {
        return reverse ? count - 1 - k : k;
    }
};

kd::Stage engine_stage(const Stage &stage, bool reverse) {
    kd::Stage s{stage.name, {}};
    const Order order{reverse, stage.tasks.size()};
    for (size_t k = 0; k < stage.tasks.size(); ++k) s.tasks.push_back(stage.tasks[order.at(k)]);
    return s;
}

// How a task ended that neither succeeded, nor failed, nor ended by a
// signal, in words after its name.
struct EndWords {
    TaskOutcome outcome;
    const char *words;
};
const EndWords kOtherEnds[] = {
    {TaskOutcome::cancelled, "was cancelled"},
    {TaskOutcome::timed_out, "reached its time limit"},
    {TaskOutcome::node_failed, "was lost with its node"},
    {TaskOutcome::out_of_memory, "ran out of memory"},
    {TaskOutcome::never_runs, "can never start"},
    {TaskOutcome::not_started, "could not be started"},
    {TaskOutcome::lost, "was lost by the scheduler"},
};

// Whether a task neither ran to its own end nor was left alone or stopped by the engine:
// every outcome but these five.
bool ended_otherwise(TaskOutcome outcome) {
    switch (outcome) {
        case TaskOutcome::not_run:
        case TaskOutcome::succeeded:
        case TaskOutcome::failed:
        case TaskOutcome::signalled:
        case TaskOutcome::stopped:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool ended_badly(const TaskResult &r) {
    return r.outcome == TaskOutcome::failed || r.outcome == TaskOutcome::signalled ||
           ended_otherwise(r.outcome);
}

std::string end_words(const TaskResult &r) {
    if (r.outcome == TaskOutcome::signalled) return "ended by " + kd::signal_words(r.signal);
    if (!ended_otherwise(r.outcome)) return "did not finish";
    std::string words = "did not finish";
    for (const EndWords &e : kOtherEnds)
        if (e.outcome == r.outcome) words = e.words;
    if (!r.detail.empty()) words += " (" + r.detail + ")";
    return words;
}

bool lost_with_node(const TaskResult &r) {
    return ended_otherwise(r.outcome) && (r.outcome == TaskOutcome::node_failed ||
                                          r.detail.find(" PREEMPTED") != std::string::npos);
}

StagesRun run_stages(const Engine &engine, const RunnerOptions &options,
                     const std::vector<Stage> &stages,
                     const std::function<void(size_t)> &stage_done) {
    StagesRun ran;
    ran.outcomes.assign(stages.size(), {});
    for (size_t s = 0; s < stages.size(); ++s) ran.outcomes[s].assign(stages[s].tasks.size(), {});
    const bool reverse = engine.takes_reverse() && options.reverse;
    StopHandlers handlers;

    const size_t per_call = engine.stage_a_call() ? 1 : stages.size();
    for (size_t first = 0; first < stages.size(); first += per_call) {
        EngineCall call;
        call.reverse = reverse;
        for (size_t s = first; s < first + per_call; ++s)
            call.stages.push_back(engine_stage(stages[s], reverse));
        // The call's stage and task, in the engine's order, as the driver numbers them.
        auto given = [&](size_t stage, size_t task) {
            const size_t s = first + stage;
            return std::make_pair(s, Order{reverse, stages[s].tasks.size()}.at(task));
        };
        if (options.finished)
            call.finished = [&](size_t stage, size_t task) {
                const auto [s, k] = given(stage, task);
                return options.finished(stages[s].tasks[k]);
            };
        if (options.task_ended)
            call.ended = [&](size_t stage, size_t task, const TaskResult &result) {
                const auto [s, k] = given(stage, task);
                options.task_ended(s, k, result);
            };
        const kd::RunResult result = engine.run(call, options);
        if (result.stages.size() != call.stages.size()) {  // it could not begin
            ran.engine_error = result.message;
            return ran;
        }

        for (size_t i = 0; i < call.stages.size(); ++i) {
            const size_t s = first + i;
            const Order order{reverse, stages[s].tasks.size()};
            // A stage refused as a whole (its submission) is no task's failure.
            const bool refused =
                result.failed_stage == static_cast<int>(i) && result.failed_task < 0;
            bool all = true;
            for (size_t k = 0; k < stages[s].tasks.size(); ++k) {
                TaskResult &o = ran.outcomes[s][order.at(k)];
                if (k < result.stages[i].tasks.size() && !refused) o = result.stages[i].tasks[k];
                all = all && o.outcome == TaskOutcome::succeeded;
            }
            if (all && stage_done) stage_done(s);
        }
        if (result.stop_signal != 0) {
            ran.interrupted = result.stop_signal;
            return ran;
        }
        if (!result.ok) {
            ran.engine_error = result.message;
            return ran;
        }
    }
    ran.ok = true;
    return ran;
}
