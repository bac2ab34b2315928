// The Slurm engine's files in the work folder: each stage's wrapper script, its tasks'
// words and recorded statuses, and the list of its jobs.
#include "engine/slurm_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/paths.h"
#include "engine/results.h"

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

// Task k's file of the given kind ("argv", "status") in the stage's folder.
std::string task_file(const std::string &stage_dir, std::size_t k, const char *kind) {
    return stage_dir + "/task-" + std::to_string(k) + "." + kind;
}

RunStatus write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return RunStatus::failure("cannot write %s: %s", path.c_str(), std::strerror(errno));
    return {};
}

// Task's words as its wrapper reads them: its folder, output and error files, then argv.
std::string task_words(const Task &task, const std::string &cwd) {
    std::string words;
    auto add = [&words](const std::string &word) {
        words += word;
        words += '\0';
    };
    add(detail::absolute_path(task.workdir, cwd));
    add(detail::absolute_path(task.stdout_path, cwd));
    add(task.stderr_path.empty() ? "" : detail::absolute_path(task.stderr_path, cwd));
    for (const std::string &word : task.argv) add(word);
    return words;
}

}  // namespace

std::vector<std::string> submitted_jobs(const std::string &work_dir, const std::string &stage) {
    std::vector<std::string> ids;
    std::ifstream in(jobs_path(work_dir + "/" + stage));
    for (std::string id; std::getline(in, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

std::vector<std::string> submitted_stages(const std::string &work_dir) {
    std::vector<std::string> stages;
    if (DIR *d = opendir(work_dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name != "." && name != ".." &&
                stat(jobs_path(work_dir + "/" + name).c_str(), &st) == 0)
                stages.push_back(name);
        }
        closedir(d);
    }
    return stages;
}

namespace detail {

RunStatus write_stage(const Stage &stage, const std::string &stage_dir, const std::string &cwd) {
    if (mkdir(stage_dir.c_str(), 0777) != 0) return cannot_create(stage_dir, errno);
    const std::string script = wrapper_path(stage_dir);
    if (const RunStatus s = write_file(script, wrapper_script); s.failed()) return s;
    if (chmod(script.c_str(), 0755) != 0)
        return RunStatus::failure("cannot make %s executable: %s", script.c_str(),
                                  std::strerror(errno));
    for (std::size_t k = 0; k < stage.tasks.size(); ++k) {
        const RunStatus s =
            write_file(task_file(stage_dir, k, "argv"), task_words(stage.tasks[k], cwd));
        if (s.failed()) return s;
    }
    return {};
}

std::string wrapper_path(const std::string &stage_dir) {
    return stage_dir + "/run-task.sh";
}

std::string job_log_pattern(const std::string &stage_dir) {
    return stage_dir + "/task-%a.log";
}

int recorded_status(const std::string &stage_dir, std::size_t k) {
    std::ifstream in(task_file(stage_dir, k, "status"));
    int status = -1;
    if (!(in >> status)) return -1;
    return status;
}

void forget_status(const std::string &stage_dir, std::size_t k) {
    std::remove(task_file(stage_dir, k, "status").c_str());
}

void note_job(const std::string &stage_dir, const std::string &job_id) {
    std::ofstream jobs(jobs_path(stage_dir), std::ios::app);
    jobs << job_id << '\n';
}

}  // namespace detail
}  // namespace kavelin_dist
