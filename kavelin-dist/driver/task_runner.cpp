// The driver's stages run by an engine: the calls in order, and how a task
// ended in the driver's words.
#include "driver/task_runner.h"

#include <string>

#include "engine/engine.h"

namespace kd = kavelin_dist;

namespace {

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

// One call of the engine: the stages [first, first + count) and the questions
// and news of their tasks, in the driver's numbering.
EngineCall engine_call(const RunnerOptions &options, const std::vector<Stage> &stages, size_t first,
                       size_t count) {
    EngineCall call;
    for (size_t s = first; s < first + count; ++s) call.stages.push_back(stages[s]);
    if (options.finished)
        call.finished = [&options, &stages, first](size_t stage, size_t task) {
            return options.finished(stages[first + stage].tasks[task]);
        };
    if (options.task_ended)
        call.ended = [&options, first](size_t stage, size_t task, const TaskResult &result) {
            options.task_ended(first + stage, task, result);
        };
    return call;
}

// Takes the outcomes of a call's stages into `ran`, telling `stage_done` of
// each stage whose every task succeeded.
void take_outcomes(const kd::RunResult &result, size_t first, StagesRun &ran,
                   const std::function<void(size_t)> &stage_done) {
    for (size_t i = 0; i < result.stages.size(); ++i) {
        const size_t s = first + i;
        // A stage refused as a whole (its submission) is no task's failure.
        const bool refused = result.failed_stage == static_cast<int>(i) && result.failed_task < 0;
        bool all = true;
        for (size_t k = 0; k < ran.outcomes[s].size(); ++k) {
            TaskResult &o = ran.outcomes[s][k];
            if (k < result.stages[i].tasks.size() && !refused) o = result.stages[i].tasks[k];
            all = all && o.outcome == TaskOutcome::succeeded;
        }
        if (all && stage_done) stage_done(s);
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
    const size_t per_call = engine.stage_a_call() ? 1 : stages.size();
    for (size_t first = 0; first < stages.size(); first += per_call) {
        const EngineCall call = engine_call(options, stages, first, per_call);
        const kd::RunResult result = engine.run(call, options);
        if (result.stages.size() != call.stages.size()) {  // it could not begin
            ran.status = RunStatus::failure("%s", result.status.message().c_str());
            return ran;
        }
        take_outcomes(result, first, ran, stage_done);
        ran.interrupted = result.stop_signal;
        ran.status = result.status;
        if (ran.interrupted != 0 || ran.status.failed()) return ran;
    }
    return ran;
}
