// Stop requests, the argument splitting of --sbatch-args, checks and results shared by the
// engines.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "engine/engine_internal.h"

extern char **environ;

namespace kavelin_dist {

namespace {

// The signal flag: the one mutable global of the engines, as a signal handler
// can reach nothing else. The live line (the driver's progress_line.h) is the
// only other owner of state that lives beside the values passed around.
std::atomic<int> stop_signal_number{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

void on_stop_signal(int signal_number) {
    int expected = 0;
    stop_signal_number.compare_exchange_strong(expected, signal_number);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in progress returns at once with EINTR
    for (const int signal_number : stop_signals) sigaction(signal_number, &action, nullptr);
}

void request_stop(int signal_number) {
    on_stop_signal(signal_number);
}

void clear_stop() {
    stop_signal_number.store(0);
}

int stop_requested() {
    return stop_signal_number.load();
}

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

bool split_sbatch_args(const std::string &text, std::vector<std::string> &words,
                       std::string &error) {
    words.clear();
    std::string word;
    for (char c : text) {
        if (c == '\'' || c == '"' || c == '\\') {
            error = std::string("--sbatch-args: quotes and backslashes are not supported (found ") +
                    c + " in \"" + text + "\"); the options are split at white space only";
            words.clear();
            return false;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    error.clear();
    return true;
}

std::string check_sbatch_args(const std::vector<std::string> &words) {
    static const char *const reserved_long[] = {"array", "output",   "error", "dependency",
                                                "chdir", "parsable", "wait",  "wrap"};
    static const char reserved_short[] = "aoedDW";  // array output error dependency chdir wait
    for (const std::string &word : words) {
        if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
            std::string name = word.substr(2, word.find('=') - 2);
            for (const char *option : reserved_long) {
                // sbatch takes any unambiguous abbreviation of a long option.
                if (!name.empty() && std::string(option).rfind(name, 0) == 0)
                    return "--sbatch-args: " + word + " is set by kavelin-dist itself";
            }
        } else if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            for (const char *c = reserved_short; *c != '\0'; ++c) {
                if (word[1] == *c)
                    return "--sbatch-args: " + word + " is set by kavelin-dist itself";
            }
        }
    }
    return "";
}

namespace detail {

std::string current_dir() {
    std::string dir(256, '\0');
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return ".";
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

std::string absolute_path(const std::string &path, const std::string &base) {
    if (path.empty()) return base;
    if (path.front() == '/') return path;
    return base + "/" + path;
}

std::string check_stages(const std::vector<Stage> &stages) {
    std::set<std::string> names;
    for (const Stage &stage : stages) {
        if (stage.name.empty()) return "a stage without a name";
        for (char c : stage.name) {
            bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!fits) return "stage name \"" + stage.name + "\": only letters, digits, - and _";
        }
        if (!names.insert(stage.name).second) return "stage name \"" + stage.name + "\" repeated";
        for (std::size_t k = 0; k < stage.tasks.size(); ++k) {
            const Task &task = stage.tasks[k];
            if (task.argv.empty() || task.argv[0].empty())
                return "stage " + stage.name + ", task " + std::to_string(k) + ": no command";
            for (const std::string &word : task.argv)
                if (word.find('\0') != std::string::npos)
                    return "stage " + stage.name + ", task " + std::to_string(k) +
                           ": a NUL in a word";
            if (task.stdout_path.empty())
                return "stage " + stage.name + ", task " + std::to_string(k) + ": no output file";
        }
    }
    return "";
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

void note_failure(RunResult &result, int stage, int task) {
    if (result.failed_stage >= 0 && (result.failed_stage < stage ||
                                     (result.failed_stage == stage && result.failed_task <= task)))
        return;
    result.failed_stage = stage;
    result.failed_task = task;
    const StageResult &s = result.stages[stage];
    const TaskResult &t = s.tasks[task];
    result.message = "stage " + s.name + ", task " + std::to_string(task) + ": " +
                     outcome_name(t.outcome) + (t.detail.empty() ? "" : " (" + t.detail + ")");
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return signal_words(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

void settle_result(RunResult &result, const std::string &trouble) {
    if (result.failed_stage < 0 && result.stop_signal != 0)
        result.message = "stopped by " + signal_words(result.stop_signal);
    result.ok = result.failed_stage < 0 && result.stop_signal == 0 && trouble.empty();
}

std::string folder_problem(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? "" : "not a folder";
}

void pause_ms(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
}

char **environment() {
    return environ;
}

std::string show_command(const std::vector<std::string> &argv) {
    std::string shown;
    for (const std::string &word : argv) {
        if (!shown.empty()) shown += ' ';
        bool plain = !word.empty() &&
                     word.find_first_of(" \t\n'\"\\$`*?[]{}();&|<>#~!") == std::string::npos;
        if (plain) {
            shown += word;
        } else {
            shown += '\'';
            for (char c : word) shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
            shown += '\'';
        }
    }
    return shown;
}

}  // namespace detail
}  // namespace kavelin_dist
