// The results of the engines' runs, and the words they are told in.
#include "engine/results.h"

#include <sys/wait.h>

#include <cstring>
#include <set>

namespace kavelin_dist {

const char *outcome_name(TaskOutcome outcome) {
    switch (outcome) {
        case TaskOutcome::not_run:
            return "not run";
        case TaskOutcome::succeeded:
            return "succeeded";
        case TaskOutcome::failed:
            return "failed";
        case TaskOutcome::signalled:
            return "ended by a signal";
        case TaskOutcome::stopped:
            return "stopped";
        case TaskOutcome::cancelled:
            return "cancelled";
        case TaskOutcome::timed_out:
            return "timed out";
        case TaskOutcome::node_failed:
            return "node failed";
        case TaskOutcome::out_of_memory:
            return "out of memory";
        case TaskOutcome::never_runs:
            return "never runs";
        case TaskOutcome::not_started:
            return "not started";
        case TaskOutcome::lost:
            return "lost";
    }
    return "unknown";
}

std::string signal_words(int signal_number) {
    const char *name = strsignal(signal_number);
    return "signal " + std::to_string(signal_number) + (name ? std::string(" (") + name + ")" : "");
}

namespace detail {

namespace {

// Refused when a stage's name is not one: empty, repeated, or with other characters than
// letters, digits, '-' and '_'.
RunStatus check_stage_name(const std::string &name, std::set<std::string> &names) {
    if (name.empty()) return RunStatus::failure("a stage without a name");
    for (char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!fits)
            return RunStatus::failure("stage name \"%s\": only letters, digits, - and _",
                                      name.c_str());
    }
    if (!names.insert(name).second)
        return RunStatus::failure("stage name \"%s\" repeated", name.c_str());
    return {};
}

// Refused, naming task k of the stage, when the task cannot be run.
RunStatus check_task(const Stage &stage, std::size_t k) {
    const Task &task = stage.tasks[k];
    const char *fault = nullptr;
    if (task.argv.empty() || task.argv[0].empty()) fault = "no command";
    for (const std::string &word : task.argv)
        if (fault == nullptr && word.find('\0') != std::string::npos) fault = "a NUL in a word";
    if (fault == nullptr && task.stdout_path.empty()) fault = "no output file";
    if (fault == nullptr) return {};
    return RunStatus::failure("stage %s, task %zu: %s", stage.name.c_str(), k, fault);
}

}  // namespace

RunStatus check_stages(const std::vector<Stage> &stages) {
    std::set<std::string> names;
    for (const Stage &stage : stages) {
        if (const RunStatus s = check_stage_name(stage.name, names); s.failed()) return s;
        for (std::size_t k = 0; k < stage.tasks.size(); ++k)
            if (const RunStatus s = check_task(stage, k); s.failed()) return s;
    }
    return {};
}

RunResult empty_result(const std::vector<Stage> &stages) {
    RunResult result;
    for (const Stage &stage : stages) {
        StageResult s;
        s.name = stage.name;
        s.tasks.resize(stage.tasks.size());
        result.stages.push_back(std::move(s));
    }
    return result;
}

int stop_asked(const StopRequested &stop) {
    return stop ? stop() : 0;
}

void note_failure(RunResult &result, int stage, int task) {
    if (result.failed_stage >= 0 && (result.failed_stage < stage ||
                                     (result.failed_stage == stage && result.failed_task <= task)))
        return;
    result.failed_stage = stage;
    result.failed_task = task;
    const StageResult &s = result.stages[stage];
    const TaskResult &t = s.tasks[task];
    const std::string why = t.detail.empty() ? "" : " (" + t.detail + ")";
    result.status = RunStatus::failure("stage %s, task %d: %s%s", s.name.c_str(), task,
                                       outcome_name(t.outcome), why.c_str());
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return signal_words(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

void settle_result(RunResult &result, const RunStatus &trouble) {
    if (result.failed_stage >= 0) return;  // its status is the failure's
    if (result.stop_signal != 0)
        result.status = RunStatus::signalled(result.stop_signal,
                                             "stopped by " + signal_words(result.stop_signal));
    else if (trouble.failed())
        result.status = trouble;
}

RunStatus with_more(const RunStatus &status, const std::string &more) {
    const std::string message = status.message() + "; " + more;
    if (status.status() > 128) return RunStatus::signalled(status.status() - 128, message);
    return RunStatus::failure("%s", message.c_str());
}

RunStatus cannot_create(const std::string &path, int error) {
    return RunStatus::failure("cannot create %s: %s", path.c_str(), std::strerror(error));
}

RunStatus cannot_run(const std::string &program, int error) {
    return RunStatus::failure("cannot run %s: %s", program.c_str(), std::strerror(error));
}

}  // namespace detail
}  // namespace kavelin_dist
