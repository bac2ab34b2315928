// Slurm's commands as the engine calls them: each started without a shell, what it prints
// collected, and its complaint taken as the failure.
#include "engine/slurm_commands.h"

#include <cstdlib>
#include <sstream>

#include "engine/process.h"
#include "engine/results.h"
#include "engine/slurm_files.h"

namespace kavelin_dist::detail {

namespace {

std::string first_line(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? text : line;
}

// What a command that did not succeed said: the first line of its standard error, else how
// it ended.
std::string complaint(const Captured &c) {
    return first_line(c.err.empty() ? describe_wait_status(c.status) : c.err);
}

// Runs one of Slurm's commands (argv[0]) and collects what it prints; fails when it could
// not be started.
RunStatus run_slurm_command(const std::vector<std::string> &argv, Captured &c) {
    c = run_capture(argv);
    if (c.spawn_error != 0) return cannot_run(argv[0], c.spawn_error);
    return {};
}

// The words of sbatch for a submission.
std::vector<std::string> sbatch_words(const Submission &what, const std::string &after,
                                      int element) {
    const SlurmOptions &options = what.options;
    std::vector<std::string> argv{"sbatch", "--export=ALL",
                                  "--job-name=" + options.job_name_prefix + what.stage.name};
    if (options.retries > 0) argv.push_back("--no-requeue");
    argv.insert(argv.end(), options.sbatch_args.begin(), options.sbatch_args.end());
    argv.push_back("--parsable");
    argv.push_back(element < 0 ? "--array=0-" + std::to_string(what.stage.tasks.size() - 1)
                               : "--array=" + std::to_string(element));
    argv.push_back("--output=" + job_log_pattern(what.stage_dir));
    argv.push_back("--chdir=" + what.cwd);
    if (!after.empty()) argv.push_back("--dependency=afterok:" + after);
    argv.push_back(wrapper_path(what.stage_dir));
    argv.push_back(what.stage_dir);
    return argv;
}

// The fields of one line of squeue's output, between bars, without the blanks around them.
std::vector<std::string> queue_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = line.find('|', start);
        fields.push_back(
            line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    for (std::string &f : fields) {
        while (!f.empty() && (f.back() == ' ' || f.back() == '\r')) f.pop_back();
        while (!f.empty() && f.front() == ' ') f.erase(0, 1);
    }
    return fields;
}

}  // namespace

RunStatus submit_jobs(const Submission &what, const std::string &after, int element,
                      std::string &job_id) {
    Captured c;
    if (const RunStatus s = run_slurm_command(sbatch_words(what, after, element), c); s.failed())
        return s;
    std::string out = c.out.substr(0, c.out.find_first_of(";\n"));
    bool numeric = !out.empty() && out.find_first_not_of("0123456789") == std::string::npos;
    if (!exited_zero(c) || !numeric)
        return RunStatus::failure("sbatch refused stage %s: %s", what.stage.name.c_str(),
                                  complaint(c).c_str());
    job_id = out;
    note_job(what.stage_dir, job_id);
    return {};
}

RunStatus read_queue(const std::vector<Job> &jobs, std::map<std::string, QueueEntry> &entries) {
    entries.clear();
    std::string ids;
    for (const Job &job : jobs) ids += (ids.empty() ? "" : ",") + job.id;
    Captured c;
    const RunStatus ran =
        run_slurm_command({"squeue", "--noheader", "--array", "--states=all", "--jobs=" + ids,
                           "--Format=JobArrayID:0|,State:0|,Reason:0|,exit_code:0|,NodeList:0"},
                          c);
    if (ran.failed()) return ran;
    if (!exited_zero(c)) {
        // Jobs that have left the controller's memory (MinJobAge after their end) make squeue
        // fail when none of the ids is known any more: no entries, as when some are unknown.
        if (c.err.find("Invalid job id") != std::string::npos) return {};
        return RunStatus::failure("squeue: %s", complaint(c).c_str());
    }
    std::istringstream lines(c.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = queue_fields(line);
        if (fields.size() < 5) continue;
        QueueEntry entry;
        entry.state = fields[1];
        entry.reason = fields[2];
        entry.exit_code = std::atoi(fields[3].c_str());
        entry.nodes = fields[4];
        entries[fields[0]] = entry;
    }
    return {};
}

RunStatus cancel_jobs(const std::vector<Job> &jobs) {
    if (jobs.empty()) return {};
    std::vector<std::string> argv{"scancel"};
    for (const Job &job : jobs) argv.push_back(job.id);
    Captured c;
    if (const RunStatus s = run_slurm_command(argv, c); s.failed()) return s;
    if (!exited_zero(c)) return RunStatus::failure("scancel: %s", first_line(c.err).c_str());
    return {};
}

}  // namespace kavelin_dist::detail
