// The Slurm engine: every stage one job array, a stage after the first depending on the one
// before it, the queue polled with squeue until all tasks have ended.
//
// Files in the work folder, per stage (WORK/STAGE/):
//   run-task.sh     the batch script of every array element: reads its task's words, runs it
//   task-K.argv     task K's words, each ended by a NUL: working directory, standard output
//                   file, standard error file (empty: the job log), then argv
//   task-K.log      the job log of element K (what the wrapper and Slurm print, and the
//                   task's standard error unless it has a file of its own)
//   task-K.status   task K's exit status as decimal text, written by the wrapper at its end
//   jobs            the ids of the stage's jobs, one a line, as they are submitted: the job
//                   array, then each resubmitted element's job
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_internal.h"

namespace kavelin_dist {

namespace {

const char *const wrapper_script = R"(#!/bin/bash
# Runs task $SLURM_ARRAY_TASK_ID of the stage whose folder is $1 (see task-K.argv there) and
# records its exit status in task-K.status. Written by kavelin-dist.
set -u
stage=$1
k=${SLURM_ARRAY_TASK_ID:?this script runs as an element of a job array}
words=()
mapfile -d '' -t words <"$stage/task-$k.argv" || exit 2
if ((${#words[@]} < 4)); then
  echo "kavelin-dist: $stage/task-$k.argv is incomplete" >&2
  exit 2
fi
cd -- "${words[0]}" || exit 2
if [[ -z ${words[2]} ]]; then
  (exec -- "${words[@]:3}") </dev/null >"${words[1]}"
elif [[ ${words[2]} == "${words[1]}" ]]; then
  (exec -- "${words[@]:3}") </dev/null >"${words[1]}" 2>&1
else
  (exec -- "${words[@]:3}") </dev/null >"${words[1]}" 2>"${words[2]}"
fi
status=$?
printf '%d\n' "$status" >"$stage/task-$k.status.tmp" &&
  mv -f -- "$stage/task-$k.status.tmp" "$stage/task-$k.status"
exit "$status"
)";

// The stage's list of the jobs submitted for it.
std::string jobs_path(const std::string &stage_dir) {
    return stage_dir + "/jobs";
}

bool write_file(const std::string &path, const std::string &bytes, std::string &error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string first_line(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? text : line;
}

// What a command that did not succeed said: the first line of its standard error, else how
// it ended.
std::string complaint(const detail::Captured &c) {
    return first_line(c.err.empty() ? detail::describe_wait_status(c.status) : c.err);
}

// Runs one of Slurm's commands (argv[0]) and collects what it prints; false, with the reason
// in error, when it could not be started.
bool run_slurm_command(const std::vector<std::string> &argv, detail::Captured &c,
                       std::string &error) {
    c = detail::run_capture(argv);
    if (c.spawn_error == 0) return true;
    error = "cannot run " + argv[0] + ": " + std::strerror(c.spawn_error);
    return false;
}

// The exit status that task K's wrapper recorded, or -1 when it recorded none.
int recorded_status(const std::string &stage_dir, int k) {
    std::ifstream in(stage_dir + "/task-" + std::to_string(k) + ".status");
    int status = -1;
    if (!(in >> status)) return -1;
    return status;
}

// The signal that ended a task whose wrapper recorded `status`: the shell reports a command
// ended by signal N as status 128 + N. 0 for an exit status of the task's own.
int signal_of_status(int status) {
    return status > 128 && status - 128 < NSIG ? status - 128 : 0;
}

// A task's exit status: the one its wrapper recorded, else (-1) the batch script's from
// Slurm's wait status `code`, -1 when that shows none.
int exit_status_of(int recorded, int code) {
    return recorded >= 0 ? recorded : (WIFEXITED(code) ? WEXITSTATUS(code) : -1);
}

// Task K's end from its recorded status (-1: none recorded) or else from Slurm's wait status
// of the batch script (`code`), for an element that Slurm says has ended with a non-zero
// status: failed with its exit status, or signalled. `how` tells Slurm's view, if known.
void set_failed_end(TaskResult &t, int recorded, int code, const std::string &how) {
    const int sig =
        recorded >= 0 ? signal_of_status(recorded) : (WIFSIGNALED(code) ? WTERMSIG(code) : 0);
    const std::string tail = how.empty() ? "" : ", " + how;
    if (sig != 0) {
        t.outcome = TaskOutcome::signalled;
        t.signal = sig;
        t.exit_status = -1;
        t.detail = signal_words(sig) + tail;
        return;
    }
    t.outcome = TaskOutcome::failed;
    t.exit_status = exit_status_of(recorded, code);
    t.detail = "exit status " + std::to_string(t.exit_status) + tail;
}

struct Job {
    int stage;
    std::string id;
};

// One line of the queue: element task of array job job_id.
struct QueueEntry {
    std::string state;
    std::string reason;
    int exit_code = 0;  // as waitpid reports it
    std::string nodes;  // where it runs or ran
};

// Looks at the queue: every element of the given jobs that Slurm still knows, keyed by
// "JOB_TASK". False when squeue could not answer (the message in error).
bool read_queue(const std::vector<Job> &jobs, std::map<std::string, QueueEntry> &entries,
                std::string &error) {
    entries.clear();
    std::string ids;
    for (const Job &job : jobs) ids += (ids.empty() ? "" : ",") + job.id;
    detail::Captured c;
    if (!run_slurm_command({"squeue", "--noheader", "--array", "--states=all", "--jobs=" + ids,
                            "--Format=JobArrayID:0|,State:0|,Reason:0|,exit_code:0|,NodeList:0"},
                           c, error))
        return false;
    if (!detail::exited_zero(c)) {
        // Jobs that have left the controller's memory (MinJobAge after their end) make squeue
        // fail when none of the ids is known any more: no entries, as when some are unknown.
        if (c.err.find("Invalid job id") != std::string::npos) return true;
        error = "squeue: " + complaint(c);
        return false;
    }
    std::istringstream lines(c.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            std::size_t bar = line.find('|', start);
            fields.push_back(
                line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        if (fields.size() < 5) continue;
        for (std::string &f : fields) {
            while (!f.empty() && (f.back() == ' ' || f.back() == '\r')) f.pop_back();
            while (!f.empty() && f.front() == ' ') f.erase(0, 1);
        }
        QueueEntry entry;
        entry.state = fields[1];
        entry.reason = fields[2];
        entry.exit_code = std::atoi(fields[3].c_str());
        entry.nodes = fields[4];
        entries[fields[0]] = entry;
    }
    return true;
}

// What a queue entry says about a task: its outcome when it has ended, else not_run.
TaskOutcome outcome_of(const QueueEntry &e) {
    const std::string &s = e.state;
    if (s == "COMPLETED") return TaskOutcome::succeeded;
    if (s == "FAILED" || s == "SPECIAL_EXIT") return TaskOutcome::failed;
    if (s == "CANCELLED" || s == "PREEMPTED" || s == "REVOKED") return TaskOutcome::cancelled;
    if (s == "TIMEOUT" || s == "DEADLINE") return TaskOutcome::timed_out;
    if (s == "NODE_FAIL" || s == "BOOT_FAIL") return TaskOutcome::node_failed;
    if (s == "OUT_OF_MEMORY") return TaskOutcome::out_of_memory;
    if (s == "PENDING" && e.reason == "DependencyNeverSatisfied") return TaskOutcome::never_runs;
    return TaskOutcome::not_run;  // PENDING, CONFIGURING, RUNNING, COMPLETING, SUSPENDED, ...
}

bool cancel_jobs(const std::vector<Job> &jobs, std::string &error) {
    if (jobs.empty()) return true;
    std::vector<std::string> argv{"scancel"};
    for (const Job &job : jobs) argv.push_back(job.id);
    detail::Captured c;
    if (!run_slurm_command(argv, c, error)) return false;
    if (!detail::exited_zero(c)) {
        error = "scancel: " + first_line(c.err);
        return false;
    }
    return true;
}

// Writes stage s's folder: the wrapper and one argv file per task.
bool write_stage(const Stage &stage, const std::string &stage_dir, const std::string &cwd,
                 std::string &error) {
    if (mkdir(stage_dir.c_str(), 0777) != 0) {
        error = "cannot create " + stage_dir + ": " + std::strerror(errno);
        return false;
    }
    std::string script = stage_dir + "/run-task.sh";
    if (!write_file(script, wrapper_script, error)) return false;
    if (chmod(script.c_str(), 0755) != 0) {
        error = "cannot make " + script + " executable: " + std::strerror(errno);
        return false;
    }
    for (std::size_t k = 0; k < stage.tasks.size(); ++k) {
        const Task &task = stage.tasks[k];
        std::string words;
        auto add = [&words](const std::string &word) {
            words += word;
            words += '\0';
        };
        add(detail::absolute_path(task.workdir, cwd));
        add(detail::absolute_path(task.stdout_path, cwd));
        add(task.stderr_path.empty() ? "" : detail::absolute_path(task.stderr_path, cwd));
        for (const std::string &word : task.argv) add(word);
        if (!write_file(stage_dir + "/task-" + std::to_string(k) + ".argv", words, error))
            return false;
    }
    return true;
}

// A job that ended because of its node or a preemption, not because of the task.
bool retryable_state(const std::string &state) {
    return state == "NODE_FAIL" || state == "BOOT_FAIL" || state == "PREEMPTED";
}

// Calls sbatch for the stage as a job array (element: -1), or for one element of it again;
// the job's id in job_id, appended to the stage's jobs file.
bool run_sbatch(const Stage &stage, const std::string &stage_dir, const std::string &cwd,
                const std::string &after, const SlurmOptions &options, int element,
                std::string &job_id, std::string &error) {
    std::vector<std::string> argv{"sbatch", "--export=ALL",
                                  "--job-name=" + options.job_name_prefix + stage.name};
    if (options.retries > 0) argv.push_back("--no-requeue");
    argv.insert(argv.end(), options.sbatch_args.begin(), options.sbatch_args.end());
    argv.push_back("--parsable");
    argv.push_back(element < 0 ? "--array=0-" + std::to_string(stage.tasks.size() - 1)
                               : "--array=" + std::to_string(element));
    argv.push_back("--output=" + stage_dir + "/task-%a.log");
    argv.push_back("--chdir=" + cwd);
    if (!after.empty()) argv.push_back("--dependency=afterok:" + after);
    argv.push_back(stage_dir + "/run-task.sh");
    argv.push_back(stage_dir);

    detail::Captured c;
    if (!run_slurm_command(argv, c, error)) return false;
    std::string out = c.out.substr(0, c.out.find_first_of(";\n"));
    bool numeric = !out.empty() && out.find_first_not_of("0123456789") == std::string::npos;
    if (!detail::exited_zero(c) || !numeric) {
        error = "sbatch refused stage " + stage.name + ": " + complaint(c);
        return false;
    }
    job_id = out;
    std::ofstream jobs(jobs_path(stage_dir), std::ios::app);
    jobs << job_id << '\n';
    return true;
}

// One run of the engine: its stages, where their files go, and what is known of their jobs.
struct SlurmRun {
    SlurmRun(const std::vector<Stage> &given, const SlurmOptions &opts, std::string cwd_,
             std::string work_)
        : stages(given),
          options(opts),
          cwd(std::move(cwd_)),
          work(std::move(work_)),
          result(detail::empty_result(given)),
          stage_dirs(given.size()),
          element(given.size()),
          misses(given.size()) {
        for (std::size_t s = 0; s < given.size(); ++s) misses[s].assign(given[s].tasks.size(), 0);
    }

    const std::vector<Stage> &stages;
    const SlurmOptions &options;
    std::string cwd;   // the driver's working directory
    std::string work;  // the work folder, absolute
    RunResult result;
    std::vector<Job> jobs;                          // every job submitted, in order
    std::vector<std::string> stage_dirs;            // WORK/STAGE of each submitted stage
    std::vector<std::vector<std::string>> element;  // "JOB_TASK" of each task once submitted
    std::vector<std::vector<int>> misses;           // looks in a row that did not find each task
    std::size_t next_stage = 0;                     // the first stage not submitted yet
    bool ending = false;  // a failure or a stop: cancel everything, wait for the end
    std::string cancel_error;
};

// Why the run cannot begin (the stages, the sbatch words, the work folder), or "".
std::string check_run(const std::vector<Stage> &stages, const SlurmOptions &options,
                      const std::string &work) {
    std::string why = detail::check_stages(stages);
    if (why.empty()) why = check_sbatch_args(options.sbatch_args);
    if (why.empty() && options.work_dir.empty()) why = "the Slurm engine needs a work folder";
    if (why.empty()) {
        const std::string problem = detail::folder_problem(work);
        if (!problem.empty()) why = "work folder " + work + ": " + problem;
    }
    return why;
}

// Cancel: after the first failure or a stop request, every job of the run is cancelled
// (once); the run then waits for them to end.
void begin_ending(SlurmRun &run) {
    if (run.ending) return;
    run.ending = true;
    std::string error;
    if (!cancel_jobs(run.jobs, error)) run.cancel_error = error;
}

// Submit a stage: writes stage s's folder and submits it as one job array, after the job
// `after` when there is one. When that fails, every task of the stage was not started, the
// stage is the run's failure, and the run begins to end.
bool submit_stage(SlurmRun &run, std::size_t s, const std::string &after) {
    const Stage &stage = run.stages[s];
    run.stage_dirs[s] = run.work + "/" + stage.name;
    std::string error, id;
    if (!write_stage(stage, run.stage_dirs[s], run.cwd, error) ||
        !run_sbatch(stage, run.stage_dirs[s], run.cwd, after, run.options, -1, id, error)) {
        for (TaskResult &t : run.result.stages[s].tasks) {
            t.outcome = TaskOutcome::not_started;
            t.detail = error;
        }
        run.result.failed_stage = static_cast<int>(s);
        run.result.failed_task = -1;
        run.result.message = error;
        begin_ending(run);
        return false;
    }
    run.result.stages[s].job_id = id;
    run.jobs.push_back({static_cast<int>(s), id});
    for (std::size_t k = 0; k < stage.tasks.size(); ++k)
        run.element[s].push_back(id + "_" + std::to_string(k));
    return true;
}

// Submits the stages not submitted yet, each after the one before it: all of them, or
// (with retries) the next one only. A stage without tasks is passed over; a stop request
// ends the run instead.
void submit_next_stages(SlurmRun &run, bool all) {
    std::string after;
    while (run.next_stage < run.stages.size() && !run.ending) {
        if (stop_requested() != 0) {
            run.result.stop_signal = stop_requested();
            begin_ending(run);
            break;
        }
        const std::size_t s = run.next_stage++;
        if (run.stages[s].tasks.empty()) continue;
        if (!submit_stage(run, s, after)) break;
        after = run.result.stages[s].job_id;
        if (!all) break;
    }
}

// Whether every task of stage s has succeeded.
bool stage_succeeded(const SlurmRun &run, std::size_t s) {
    for (const TaskResult &t : run.result.stages[s].tasks)
        if (t.outcome != TaskOutcome::succeeded) return false;
    return true;
}

// Retry a lost task: submits task k of stage s again, alone, as a job of its own on whichever
// node is free, and follows that job from now on. False, with the reason in why, when the
// submission failed.
bool submit_task_again(SlurmRun &run, std::size_t s, std::size_t k, std::string &why) {
    std::string again;
    std::remove((run.stage_dirs[s] + "/task-" + std::to_string(k) + ".status").c_str());
    if (!run_sbatch(run.stages[s], run.stage_dirs[s], run.cwd, "", run.options, static_cast<int>(k),
                    again, why))
        return false;
    ++run.result.stages[s].tasks[k].retries;
    run.element[s][k] = again + "_" + std::to_string(k);
    run.jobs.push_back({static_cast<int>(s), again});
    return true;
}

// Follow a task the queue shows: false while it has not ended (or runs again after a lost
// node); else its outcome and detail.
bool read_entry(SlurmRun &run, std::size_t s, std::size_t k, const QueueEntry &entry,
                TaskOutcome &outcome, std::string &detail) {
    TaskResult &t = run.result.stages[s].tasks[k];
    const SlurmOptions &options = run.options;
    run.misses[s][k] = 0;
    if (!entry.nodes.empty() && entry.nodes != "(null)") t.node = entry.nodes;
    outcome = outcome_of(entry);
    if (outcome == TaskOutcome::not_run) return false;
    detail = "Slurm job " + run.element[s][k] + " " + entry.state;
    if (entry.reason != "None" && !entry.reason.empty()) detail += ", " + entry.reason;
    const bool retryable = retryable_state(entry.state) && !run.ending;
    bool finished_all_the_same = false;
    if (retryable && options.retries > 0 && options.finished && options.finished(s, k)) {
        // Its node went after the task's end: nothing to run again.
        outcome = TaskOutcome::succeeded;
        finished_all_the_same = true;
    } else if (retryable && t.retries < options.retries) {
        std::string why;
        if (submit_task_again(run, s, k, why)) return false;
        outcome = TaskOutcome::not_started;
        detail += "; submitting it again failed: " + why;
    }
    if (finished_all_the_same) {
        t.exit_status = 0;
    } else if (outcome == TaskOutcome::succeeded) {
        t.exit_status = exit_status_of(recorded_status(run.stage_dirs[s], static_cast<int>(k)),
                                       entry.exit_code);
    } else if (outcome == TaskOutcome::failed) {
        set_failed_end(t, recorded_status(run.stage_dirs[s], static_cast<int>(k)), entry.exit_code,
                       detail);
        outcome = t.outcome;
        detail = t.detail;
    }
    if (retryable_state(entry.state) && !t.node.empty()) detail += ", node " + t.node;
    if (t.retries > 0 && outcome != TaskOutcome::succeeded)
        detail += ", after " + std::to_string(t.retries) + (t.retries == 1 ? " retry" : " retries");
    return true;
}

// Follow a task the queue does not show: forgotten after its end (then its status file tells
// how it ended) or not yet visible; a task missing from three looks in a row is lost. False
// while it may still appear.
bool read_missing(SlurmRun &run, std::size_t s, std::size_t k, TaskOutcome &outcome,
                  std::string &detail) {
    TaskResult &t = run.result.stages[s].tasks[k];
    const int recorded = recorded_status(run.stage_dirs[s], static_cast<int>(k));
    if (recorded == 0) {
        outcome = TaskOutcome::succeeded;
        t.exit_status = 0;
    } else if (recorded > 0) {
        set_failed_end(t, recorded, 0, "");
        outcome = t.outcome;
        detail = t.detail;
    } else if (++run.misses[s][k] >= 3) {
        outcome = TaskOutcome::lost;
        detail = "Slurm job " + run.element[s][k] + " is no longer known to the controller";
    } else {
        return false;
    }
    return true;
}

// Follow a stage: looks at every task of the submitted stages that has not ended yet and
// records the outcome of those that have. True when none is left running; the tasks that
// failed in this look are added to failures.
bool follow_tasks(SlurmRun &run, const std::map<std::string, QueueEntry> &entries,
                  std::vector<std::pair<int, int>> &failures) {
    bool all_ended = true;
    for (std::size_t s = 0; s < run.stages.size(); ++s) {
        for (std::size_t k = 0; k < run.element[s].size(); ++k) {
            TaskResult &t = run.result.stages[s].tasks[k];
            if (t.outcome != TaskOutcome::not_run) continue;
            TaskOutcome outcome = TaskOutcome::not_run;
            std::string detail;
            const auto found = entries.find(run.element[s][k]);
            const bool ended = found != entries.end()
                                   ? read_entry(run, s, k, found->second, outcome, detail)
                                   : read_missing(run, s, k, outcome, detail);
            if (!ended) {
                all_ended = false;
                continue;
            }
            // After the run began to end, whatever the cancel did is the engine's doing.
            if (run.ending && (outcome == TaskOutcome::cancelled ||
                               outcome == TaskOutcome::never_runs || outcome == TaskOutcome::lost))
                outcome = TaskOutcome::stopped;
            t.outcome = outcome;
            t.detail = detail;
            if (outcome != TaskOutcome::succeeded && outcome != TaskOutcome::stopped)
                failures.emplace_back(s, static_cast<int>(k));
            if (run.options.task_ended) run.options.task_ended(s, k, t);
        }
    }
    return all_ended;
}

// Records the failures of one look, the first of them the run's, and begins the run's end.
// A later stage that can never run because of a failure seen in the same look is not a
// failure of its own.
void note_failures(SlurmRun &run, std::vector<std::pair<int, int>> failures) {
    bool other_failure = false;
    for (auto [s, k] : failures)
        other_failure |= run.result.stages[s].tasks[k].outcome != TaskOutcome::never_runs;
    if (other_failure) {
        std::vector<std::pair<int, int>> kept;
        for (auto [s, k] : failures) {
            if (run.result.stages[s].tasks[k].outcome == TaskOutcome::never_runs)
                run.result.stages[s].tasks[k].outcome = TaskOutcome::stopped;
            else
                kept.emplace_back(s, k);
        }
        failures = kept;
    }
    for (auto [s, k] : failures) detail::note_failure(run.result, s, k);
    if (!failures.empty()) begin_ending(run);
}

// With retries, once every submitted task has ended: submits the next stage when the last
// one submitted has succeeded. True when there is a stage to wait for now.
bool submit_when_done(SlurmRun &run) {
    if (run.ending || run.next_stage >= run.stages.size()) return false;
    std::size_t last = run.next_stage;
    while (last > 0 && run.element[last - 1].empty()) --last;
    if (last != 0 && !stage_succeeded(run, last - 1)) return false;
    submit_next_stages(run, false);
    return !run.ending;
}

// Polls the queue until every task of the submitted stages has ended, submitting the later
// stages (with retries) and the lost tasks again as it goes. Returns what kept it from seeing
// the end, or "": a controller that stayed away for a minute, jobs that did not end after
// scancel.
std::string follow_run(SlurmRun &run) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point queue_trouble_since{};
    bool queue_trouble = false;
    Clock::time_point ending_since = Clock::now();
    bool was_ending = run.ending;
    RunResult &result = run.result;

    while (!run.jobs.empty()) {
        if (!run.ending && stop_requested() != 0) {
            result.stop_signal = stop_requested();
            begin_ending(run);
        }
        if (run.ending && !was_ending) {
            was_ending = true;
            ending_since = Clock::now();
        }

        std::map<std::string, QueueEntry> entries;
        std::string error;
        if (!read_queue(run.jobs, entries, error)) {
            if (!queue_trouble) {
                queue_trouble = true;
                queue_trouble_since = Clock::now();
            }
            // A controller that is busy or restarting answers again soon; one that stays away
            // for a minute ends the run.
            if (Clock::now() - queue_trouble_since > std::chrono::seconds(60)) {
                if (result.failed_stage < 0 && result.stop_signal == 0) result.message = error;
                if (!run.ending) begin_ending(run);
                return error;
            }
            detail::pause_ms(run.options.poll_ms);
            continue;
        }
        queue_trouble = false;

        std::vector<std::pair<int, int>> failures;
        bool all_ended = follow_tasks(run, entries, failures);
        if (!run.ending) note_failures(run, failures);
        if (all_ended && submit_when_done(run)) all_ended = false;
        if (all_ended) break;
        if (run.ending &&
            Clock::now() - ending_since > std::chrono::seconds(run.options.cancel_wait_s))
            return "jobs still not ended " + std::to_string(run.options.cancel_wait_s) +
                   " s after scancel";
        detail::pause_ms(run.options.poll_ms);
    }
    return "";
}

// Collect the outcomes: the stages never submitted (with retries, after a failure or a stop)
// were stopped by the engine; the message gathers what went wrong besides the tasks.
RunResult collect_outcomes(SlurmRun &run, const std::string &wait_error) {
    RunResult &result = run.result;
    if (run.ending && run.options.retries > 0)
        for (std::size_t s = 0; s < run.stages.size(); ++s)
            if (run.element[s].empty() && result.failed_stage != static_cast<int>(s))
                for (TaskResult &t : result.stages[s].tasks)
                    if (t.outcome == TaskOutcome::not_run) t.outcome = TaskOutcome::stopped;
    detail::settle_result(result, wait_error);
    if (!run.cancel_error.empty()) result.message += "; " + run.cancel_error;
    if (!wait_error.empty() && result.message.find(wait_error) == std::string::npos)
        result.message += "; " + wait_error;
    return std::move(result);
}

}  // namespace

std::vector<std::string> submitted_jobs(const std::string &work_dir, const std::string &stage) {
    std::vector<std::string> ids;
    std::ifstream in(jobs_path(work_dir + "/" + stage));
    for (std::string id; std::getline(in, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

RunResult run_slurm(const std::vector<Stage> &stages, const SlurmOptions &options) {
    const std::string cwd = detail::current_dir();
    const std::string work = detail::absolute_path(options.work_dir, cwd);
    RunResult refused = detail::empty_result(stages);
    refused.message = check_run(stages, options, work);
    if (!refused.message.empty()) return refused;

    SlurmRun run(stages, options, cwd, work);
    // Every stage at once, each after the one before it; with retries, the first only, and
    // each next one once the one before it has succeeded.
    submit_next_stages(run, options.retries == 0);
    const std::string wait_error = follow_run(run);
    return collect_outcomes(run, wait_error);
}

}  // namespace kavelin_dist
