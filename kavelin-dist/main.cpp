// kavelin-dist: the command line and the driver of a split run, and the
// hidden sub-commands that the engines run for the parts and merge tasks.
//
//   kavelin-dist [options] -- <Kavelin arguments>
//   kavelin-dist [options] --resume <work folder> [-- <Kavelin arguments>]
//   kavelin-dist --run-part <work folder> <part, from 1>
//   kavelin-dist --run-merge <work folder> <merge task, from 1>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dist.h"
#include "progress_line.h"
#include "task_runner.h"

namespace {

void dist_usage() {
    printf("\nUsage:\n");
    printf("kavelin-dist [--engine local|slurm] [--parts N] [--merge-tasks M] [--work DIR]\n");
    printf("             [--sbatch-args \"ARGS\"] [--retries K] [--keep-work]\n");
    printf("             -- <Kavelin arguments>\n");
    printf("kavelin-dist [--engine local|slurm] [--sbatch-args \"ARGS\"] [--retries K]\n");
    printf("             [--keep-work] --resume DIR [-- <Kavelin arguments>]\n\n");
    printf("  --engine local|slurm  run the tasks as processes here (default) or as Slurm jobs\n");
    printf("  --parts N             tile the list in N slices (default: the number of cores)\n");
    printf("  --merge-tasks M       merge the tiles in M tasks (default: the number of parts)\n");
    printf("  --work DIR            the work folder to create (default: beside the tiles)\n");
    printf("  --sbatch-args \"ARGS\"  options for every sbatch submission (slurm only)\n");
    printf("  --retries K           times a task whose node is lost runs again (default 2)\n");
    printf("  --resume DIR          carry on with the run of the work folder DIR\n");
    printf("  --keep-work           keep the work folder after the run\n\n");
}

// A refused command line: the message, then the usage.
RunStatus refuse_options(const char *format, const char *value) {
    printf(format, value);
    dist_usage();
    return RunStatus::stopped();
}

struct Options {
    std::string engine = default_engine();
    uint32_t parts = 0;        // 0: the default
    uint32_t merge_tasks = 0;  // 0: the default
    std::string work;
    std::vector<std::string> sbatch_args;
    bool keep_work = false;
    unsigned retries = 2;
    std::string resume;     // the work folder to carry on with
    int kavelin_first = 0;  // index of the first word after "--"; argc when none follows
    bool help = false;      // --help: the usage is all the run prints
};

// The value of an option that counts: a whole number from `least` to 65535,
// written in decimal digits; anything else is refused with the usage.
RunStatus count_value(const char *option, const char *text, unsigned least, uint32_t &count) {
    unsigned long value = 0;
    bool ok = *text != '\0';
    for (const char *c = text; ok && *c != '\0'; ++c) {
        ok = *c >= '0' && *c <= '9';
        value = value * 10 + static_cast<unsigned long>(*c - '0');
        if (value > 65535) ok = false;
    }
    if (!ok || value < least) {
        printf("\nThe value of %s must be a whole number from %u to 65535; you gave %s\n", option,
               least, text);
        dist_usage();
        return RunStatus::stopped();
    }
    count = static_cast<uint32_t>(value);
    return {};
}

RunStatus parse_options(int argc, char **argv, Options &o) {
    std::string sbatch_text;
    bool seen[8] = {false, false, false, false, false, false, false, false};
    const char *names[8] = {"--engine",      "--parts",     "--merge-tasks", "--work",
                            "--sbatch-args", "--keep-work", "--retries",     "--resume"};
    int k = 1;
    for (; k < argc; ++k) {
        const std::string word = argv[k];
        if (word == "--") break;
        if (word == "--help" || word == "-h") {
            dist_usage();
            o.help = true;
            return {};
        }
        int which = -1;
        for (int n = 0; n < 8; ++n) {
            if (word == names[n]) which = n;
        }
        if (which < 0 && word[0] != '-')
            return refuse_options("\nThe Kavelin arguments must follow \"--\"%s\n", "");
        if (which < 0) return refuse_options("\nUnknown option %s\n", argv[k]);
        if (seen[which]) return refuse_options("\nOption %s is given more than once\n", argv[k]);
        seen[which] = true;
        if (which == 5) {
            o.keep_work = true;
            continue;
        }
        if (k + 1 >= argc || strcmp(argv[k + 1], "--") == 0)
            return refuse_options("\nNo value follows the %s option\n", argv[k]);
        const char *value = argv[++k];
        RunStatus valid;
        switch (which) {
            case 0:
                o.engine = value;
                if (!engine_known(o.engine))
                    valid = refuse_options("\nThe engine must be %s\n",
                                           (engine_names() + "; you gave " + value).c_str());
                break;
            case 1:
                valid = count_value("--parts", value, 1, o.parts);
                break;
            case 2:
                valid = count_value("--merge-tasks", value, 1, o.merge_tasks);
                break;
            case 3:
                o.work = value;
                if (o.work.empty())
                    valid = refuse_options("\nThe work folder's name is empty%s\n", "");
                break;
            case 4:
                sbatch_text = value;
                break;
            case 6:
                valid = count_value("--retries", value, 0, o.retries);
                break;
            case 7:
                o.resume = value;
                if (o.resume.empty())
                    valid = refuse_options("\nThe work folder's name is empty%s\n", "");
                break;
        }
        if (valid.failed()) return valid;
    }
    if (seen[7]) {
        // The rest is the work folder's.
        for (int n : {1, 2, 3})
            if (seen[n])
                return refuse_options(
                    "\n%s cannot go with --resume: the work folder holds its run\n", names[n]);
    } else if (k >= argc) {
        return refuse_options("\nThe Kavelin arguments must follow \"--\"%s\n", "");
    }
    if (seen[4] && !engine_takes_sbatch_args(o.engine))
        return refuse_options("\n%s needs --engine slurm\n", "--sbatch-args");
    std::string why;
    if (seen[4] && !sbatch_words(sbatch_text, o.sbatch_args, why))
        return refuse_options("\n%s\n", why.c_str());
    o.kavelin_first = k < argc ? k + 1 : argc;
    return {};
}

RunStatus own_path(std::string &self) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return RunStatus::failure("\nCannot find the path of kavelin-dist itself\n");
    path[n] = '\0';
    self = path;
    return {};
}

std::string run_identity() {
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    char id[32];
    snprintf(id, sizeof id, "%ld-%08x", static_cast<long>(getpid()), random);
    return id;
}

void print_file(const std::string &path) {
    std::string bytes;
    if (read_whole_file(path, bytes)) fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// What the driver cleans up however it ends, once its work folder exists:
// main does it after the run's last words.
struct Cleanup {
    bool armed = false;
    bool keep_work = false;
    std::string work;
    std::optional<DistPlan> plan;  // once the tasks may have run
};

// What the tasks wrote to their standard error, in task order, on the
// driver's. (A task's own standard error is a file: on a terminal, the
// parts' progress lines would run into each other.)
void forward_task_errors(const std::string &work, const DistPlan &plan) {
    std::string bytes;
    for (size_t p = 0; p < plan.parts.size(); ++p)
        if (read_whole_file(part_stderr_path(work, p), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
    for (size_t m = 0; m < plan.merge_tasks; ++m)
        if (read_whole_file(merge_stderr_path(work, m), bytes))
            fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void clean_up(Cleanup &cleanup) {
    if (!cleanup.armed) return;
    cleanup.armed = false;
    fflush(stdout);
    if (cleanup.plan) {
        forward_task_errors(cleanup.work, *cleanup.plan);
        remove_temporary_tiles(cleanup.work, *cleanup.plan);
    }
    if (cleanup.keep_work) {
        release_work_folder(cleanup.work);
        fprintf(stderr, "kavelin-dist: the work folder %s is kept\n", cleanup.work.c_str());
    } else {
        remove_tree(cleanup.work);
    }
}

std::string slice_text(const DistPlan &plan, size_t part) {
    const ListSlice &s = plan.parts[part];
    char text[96];
    snprintf(text, sizeof text, "Part %zu of %zu (list entries %u to %u)", part + 1,
             plan.parts.size(), s.first, s.first + s.count - 1);
    return text;
}

// The report of a task that did not succeed: its own output, which ends
// with its message, or a line saying how it ended.
void describe_end(const TaskResult &o, const std::string &stdout_path, const std::string &who) {
    if (o.outcome == TaskOutcome::failed) {
        print_file(stdout_path);
        if (o.exit_status != 255) printf("\n%s ended with status %d\n", who.c_str(), o.exit_status);
    } else {
        printf("\n%s %s\n", who.c_str(), end_words(o).c_str());
    }
}

bool any_ended_badly(const std::vector<std::vector<TaskResult>> &outcomes) {
    for (const auto &stage : outcomes)
        for (const TaskResult &o : stage)
            if (ended_badly(o)) return true;
    return false;
}

// The end of a run that a stop signal cut short (the engine's handler only
// takes note of the signal; the run ends here, through its callers).
RunStatus stopped_by(int signal_number) {
    return RunStatus::failure(
        "\nkavelin-dist was stopped by signal %d (%s); the tile files are as they were\n",
        signal_number, strsignal(signal_number));
}

// The parts' failure as the single run reports it: the output of the parts
// before the first one that did not succeed, then that part's.
void report_part_failure(const std::string &work, const DistPlan &plan,
                         const std::vector<TaskResult> &outcomes) {
    size_t k = 0;
    while (k < outcomes.size() && outcomes[k].outcome == TaskOutcome::succeeded) ++k;
    if (k == outcomes.size()) return;
    for (size_t i = 0; i < k; ++i) print_file(part_stdout_path(work, i));
    if (ended_badly(outcomes[k])) {
        describe_end(outcomes[k], part_stdout_path(work, k), slice_text(plan, k));
        return;
    }
    // Stopped by the engine when a later part failed.
    size_t j = k + 1;
    while (j < outcomes.size() && !ended_badly(outcomes[j])) ++j;
    if (j == outcomes.size()) {
        printf("\n%s did not finish\n", slice_text(plan, k).c_str());
        return;
    }
    printf("\n%s was stopped when part %zu failed:\n", slice_text(plan, k).c_str(), j + 1);
    describe_end(outcomes[j], part_stdout_path(work, j), slice_text(plan, j));
}

void report_merge_failure(const std::string &work, const DistPlan &plan,
                          const std::vector<TaskResult> &outcomes) {
    for (size_t m = 0; m < outcomes.size(); ++m) {
        if (!ended_badly(outcomes[m])) continue;
        char who[64];
        snprintf(who, sizeof who, "Merge task %zu of %u", m + 1, plan.merge_tasks);
        describe_end(outcomes[m], merge_stdout_path(work, m), who);
        return;
    }
    printf("\nThe merge did not finish\n");
}

// True when a name that exists cannot be opened for writing.
bool cannot_open(const std::string &name) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return false;
    if (replaceable_tile(name, st)) return false;
    if (stat(name.c_str(), &st) != 0) return false;  // a link to nothing yet: it is created
    const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    close(fd);
    return false;
}

// True when the single run could fail to open a tile file of the prefix's
// folder: the folder does not exist, or a tile name there exists and cannot
// be opened for writing (a folder, a file without write permission); or
// the overview of -s, which it creates during the distribution. The single
// run fails at the first input that reaches such a tile (or whose records
// the overview takes), after that input's progress line; the run is then
// tiled in one process, as Kavelin tiles it, so that its report and its
// effect are the single run's.
bool tile_may_not_open(const TilingPlan &run) {
    struct stat st;
    const std::string folder = prefix_folder(run.TilePrefix);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    for (const uint32_t key : existing_tiles(&run.pTile, run.tileNames)) {
        if (cannot_open(run.tileNames.name(key_row(key), key_col(key)))) return true;
    }
    return !run.index_crs.dataset.empty() && cannot_open(overview_file_name(run.TilePrefix));
}

// The engines stop every part when one fails. The single run reports the
// first failure in list order, so the parts stopped before the failing one
// are run again (their reports are all that is wanted of them now) until the
// first part that did not succeed is one that failed. Fails when a stop
// signal ends the runs again.
RunStatus find_first_part_failure(const RunnerOptions &ro, const Stage &parts,
                                  std::vector<TaskResult> &outcomes) {
    for (;;) {
        size_t k = 0;
        while (k < outcomes.size() && outcomes[k].outcome == TaskOutcome::succeeded) ++k;
        if (k == outcomes.size() || ended_badly(outcomes[k])) return {};
        size_t j = k + 1;
        while (j < outcomes.size() && !ended_badly(outcomes[j])) ++j;
        if (j == outcomes.size()) return {};
        Stage again{parts.name, {parts.tasks.begin() + static_cast<long>(k),
                                 parts.tasks.begin() + static_cast<long>(j)}};
        std::vector<std::vector<TaskResult>> rerun;
        int interrupted = 0;
        std::string engine_error;
        run_stages(ro, {again}, rerun, nullptr, &interrupted, &engine_error);
        if (interrupted != 0) return stopped_by(interrupted);
        bool moved = false;
        for (size_t i = k; i < j; ++i) {
            outcomes[i] = rerun[0][i - k];
            moved =
                moved || outcomes[i].outcome == TaskOutcome::succeeded || ended_badly(outcomes[i]);
        }
        if (!moved) return {};  // the engine ran none of them
    }
}

// ---- The run a work folder holds ------------------------------------------------------
// WORK/run: a heading, the driver's folder and the Kavelin arguments, each
// ended by a NUL.
const char kRunHeading[] = "kavelin-dist run";

std::string run_record_path(const std::string &work) {
    return work + "/run";
}

bool write_run_record(const std::string &work, const std::string &cwd,
                      const std::vector<std::string> &args) {
    std::string bytes = std::string(kRunHeading) + '\0' + cwd + '\0';
    for (const std::string &a : args) bytes += a + '\0';
    return write_whole_file(run_record_path(work), bytes);
}

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Reads the run of the work folder `work`; fails when it has none, or when
// `given` (the arguments after "--", if any) differ.
RunStatus read_run_record(const std::string &work, const std::vector<std::string> *given,
                          std::string &cwd, std::vector<std::string> &args) {
    std::string bytes;
    struct stat st;
    if (stat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return RunStatus::failure("\nCannot resume: there is no work folder %s\n", work.c_str());
    if (!read_whole_file(run_record_path(work), bytes))
        return RunStatus::failure(
            "\nCannot resume: %s is not the work folder of a kavelin-dist run (it has no "
            "run file)\n",
            work.c_str());
    std::vector<std::string> words;
    size_t from = 0;
    for (size_t nul; (nul = bytes.find('\0', from)) != std::string::npos; from = nul + 1)
        words.push_back(bytes.substr(from, nul - from));
    if (from != bytes.size() || words.size() < 2 || words[0] != kRunHeading)
        return RunStatus::failure("\nCannot resume: the run file of %s is damaged\n", work.c_str());
    cwd = words[1];
    args.assign(words.begin() + 2, words.end());
    if (given != nullptr && *given != args)
        return RunStatus::failure(
            "\nCannot resume: the work folder %s is of another run, with the Kavelin "
            "arguments %s\n",
            work.c_str(), joined(args).c_str());
    return {};
}

// The split run. What is to be cleaned up once its end is printed goes in
// `cleanup`.
RunStatus drive(const Options &o, int argc, char **argv, Cleanup &cleanup) {
    std::string why;
    if (!engine_available(o.engine, why))
        return RunStatus::failure("\nThe %s engine cannot be used: %s\n", o.engine.c_str(),
                                  why.c_str());
    const bool resumed = !o.resume.empty();

    std::vector<std::string> args;
    for (int k = o.kavelin_first; k < argc; ++k) args.push_back(argv[k]);
    std::string work;
    if (resumed) {
        char resolved[PATH_MAX];
        work = realpath(o.resume.c_str(), resolved) != nullptr ? resolved : o.resume;
        std::string cwd;
        const std::vector<std::string> given = args;
        const RunStatus read = read_run_record(work, o.kavelin_first < argc ? &given : nullptr,
                                               cwd, args);
        if (read.failed()) return read;
        // The Kavelin arguments mean what they meant in the driver's folder.
        if (chdir(cwd.c_str()) != 0)
            return RunStatus::failure("\nCannot resume in the run's folder %s: %s\n", cwd.c_str(),
                                      strerror(errno));
    }

    // The plan prints and refuses exactly as Kavelin does.
    std::vector<char *> words{const_cast<char *>("Kavelin")};
    for (std::string &a : args) words.push_back(a.data());
    TilingPlan run;
    if (RunStatus s = plan_tiling_run(static_cast<int>(words.size()), words.data(), run);
        s.failed())
        return s;

    // A tile file that may not open fails the single run part-way; such a
    // run is tiled in this one process, as Kavelin tiles it.
    if (!resumed && tile_may_not_open(run)) {
        return tile_planned_run(run);
    }

    const long cores_online = sysconf(_SC_NPROCESSORS_ONLN);
    const uint32_t cores = cores_online > 0 ? static_cast<uint32_t>(cores_online) : 1;
    std::vector<std::string> names;
    DistPlan plan;
    if (resumed) {
        // The same split of the same survey, or the folder is another run's.
        DistPlan stored;
        if (const RunStatus s = read_plan_file(plan_path(work), stored); s.failed()) return s;
        const RunStatus split = plan_split_run(run, static_cast<uint32_t>(stored.parts.size()), 1,
                                               stored.run_id, names, plan);
        if (split.failed()) return split;
        plan.merge_tasks = stored.merge_tasks;
        plan.keep_part_tiles = stored.keep_part_tiles;
        std::string was;
        std::string now;
        const std::string check = work + "/plan.check";
        const bool same = write_plan_file(check, plan) && read_whole_file(check, now) &&
                          read_whole_file(plan_path(work), was) && now == was;
        unlink(check.c_str());
        if (!same)
            return RunStatus::failure(
                "\nCannot resume: the work folder %s is of another run (its survey or its "
                "split is not this one's)\n",
                work.c_str());
        plan.resumed = true;
    } else {
        const uint32_t parts_wanted =
            o.parts > 0 ? o.parts : std::min<uint32_t>(cores, 65535);
        const std::string run_id = run_identity();
        const RunStatus split = plan_split_run(run, parts_wanted, 1, run_id, names, plan);
        if (split.failed()) return split;
        plan.merge_tasks =
            o.merge_tasks > 0 ? o.merge_tasks : static_cast<uint32_t>(plan.parts.size());
        plan.keep_part_tiles = o.keep_work;
    }
    fclose(run.fp_a);

    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return RunStatus::failure("\nCannot find the current folder: %s\n", strerror(errno));
    if (resumed) {
        // The folder is this run's again before the dead runs are looked at.
        claim_work_folder(work);
        remove_dead_runs(run.TilePrefix);
    } else {
        // The work folder; what killed runs on this prefix left goes first.
        remove_dead_runs(run.TilePrefix);
        work = o.work.empty() ? run.TilePrefix + "kavelin-dist-" + plan.run_id : o.work;
        if (mkdir(work.c_str(), 0777) != 0)
            return RunStatus::failure("\nCannot create the work folder %s: %s\n", work.c_str(),
                                      strerror(errno));
        claim_work_folder(work);
        char resolved[PATH_MAX];
        if (realpath(work.c_str(), resolved) == nullptr) {
            rmdir(work.c_str());
            return RunStatus::failure("\nCannot find the work folder %s: %s\n", work.c_str(),
                                      strerror(errno));
        }
        work = resolved;
    }
    cleanup.work = work;
    cleanup.keep_work = o.keep_work;
    cleanup.armed = true;
    std::string failed;
    if (!resumed && !write_work_folder(work, plan, names, failed))
        return RunStatus::failure("\nCannot write %s in the work folder: %s\n", failed.c_str(),
                                  strerror(errno));
    if (!resumed && !write_run_record(work, cwd, args))
        return RunStatus::failure("\nCannot write %s in the work folder: %s\n",
                                  run_record_path(work).c_str(), strerror(errno));

    // The stages.
    std::string self;
    if (const RunStatus s = own_path(self); s.failed()) return s;
    Stage parts{"parts", {}};
    for (size_t p = 0; p < plan.parts.size(); ++p)
        parts.tasks.push_back({task_command(self, work, "part", static_cast<uint32_t>(p)), cwd,
                               part_stdout_path(work, p), part_stderr_path(work, p)});
    Stage merge{"merge", {}};
    for (uint32_t m = 0; m < plan.merge_tasks; ++m)
        merge.tasks.push_back({task_command(self, work, "merge", m), cwd, merge_stdout_path(work, m),
                               merge_stderr_path(work, m)});

    // A resumed run runs the tasks whose records do not hold; once every
    // merge task's does, the parts are needed no more.
    std::vector<bool> part_done(parts.tasks.size(), false);
    std::vector<bool> merge_done(merge.tasks.size(), false);
    if (resumed) {
        end_earlier_jobs(work);
        bool all_merged = true;
        for (size_t m = 0; m < merge.tasks.size(); ++m) {
            merge_done[m] = task_record_matches(merge_folder(work, m), merge.tasks[m].argv);
            all_merged = all_merged && merge_done[m];
        }
        // The parts' tile files that finished merge tasks have used up.
        std::set<std::string> used;
        if (!all_merged && !plan.keep_part_tiles) {
            std::vector<PartTile> tiles;
            std::vector<TileNames> part_names;
            for (size_t p = 0; p < parts.tasks.size(); ++p)
                part_names.push_back(part_tile_names(work, p, plan.grid));
            for (size_t m = 0; m < merge.tasks.size(); ++m) {
                if (!merge_done[m] || !read_tile_counts(merge_result_path(work, m), plan.grid, tiles))
                    continue;
                for (const PartTile &t : tiles)
                    if (t.nPts > 0)
                        for (const TileNames &n : part_names)
                            used.insert(n.name(key_row(t.key), key_col(t.key)));
            }
        }
        for (size_t p = 0; p < parts.tasks.size(); ++p)
            part_done[p] = all_merged ||
                           task_record_matches(part_folder(work, p), parts.tasks[p].argv, &used);
    }
    Stage parts_left{"parts", {}};
    Stage merge_left{"merge", {}};
    std::vector<size_t> parts_at;
    std::vector<size_t> merge_at;
    for (size_t p = 0; p < parts.tasks.size(); ++p)
        if (!part_done[p]) {
            parts_left.tasks.push_back(parts.tasks[p]);
            parts_at.push_back(p);
        }
    for (size_t m = 0; m < merge.tasks.size(); ++m)
        if (!merge_done[m]) {
            merge_left.tasks.push_back(merge.tasks[m]);
            merge_at.push_back(m);
        }

    RunnerOptions ro;
    ro.engine = o.engine;
    ro.max_parallel = cores;
    ro.sbatch_args = o.sbatch_args;
    ro.work = work;
    ro.retries = o.retries;
    // A task's folder holds its standard output, and its record once it has finished.
    ro.finished = [](const Task &t) {
        return task_record_matches(t.stdout_path.substr(0, t.stdout_path.rfind('/')), t.argv);
    };
    bool parts_printed = false;
    auto print_parts = [&] {
        if (parts_printed) return;
        parts_printed = true;
        const ProgressHidden hidden;
        for (size_t p = 0; p < plan.parts.size(); ++p) print_file(part_stdout_path(work, p));
        fflush(stdout);
    };
    cleanup.plan = plan;
    std::vector<std::vector<TaskResult>> left;
    int interrupted = 0;
    std::string engine_error;
    fflush(stdout);
    // Tasks run by the local engine end with this driver.
    setenv("KAVELIN_DIST_DRIVER", std::to_string(getpid()).c_str(), 1);
    progress_start(work, parts.tasks.size(), merge.tasks.size());
    const bool ok = run_stages(
        ro, {parts_left, merge_left}, left,
        [&](size_t stage) {
            if (stage == 0) print_parts();
        },
        &interrupted, &engine_error);
    progress_stop();
    // The outcomes of every task, those done before as succeeded.
    std::vector<std::vector<TaskResult>> outcomes(2);
    outcomes[0].resize(parts.tasks.size());
    outcomes[1].resize(merge.tasks.size());
    for (size_t p = 0; p < parts.tasks.size(); ++p)
        if (part_done[p]) outcomes[0][p].outcome = TaskOutcome::succeeded;
    for (size_t m = 0; m < merge.tasks.size(); ++m)
        if (merge_done[m]) outcomes[1][m].outcome = TaskOutcome::succeeded;
    for (size_t k = 0; k < parts_at.size(); ++k) outcomes[0][parts_at[k]] = left[0][k];
    for (size_t k = 0; k < merge_at.size(); ++k) outcomes[1][merge_at[k]] = left[1][k];

    if (interrupted != 0) return stopped_by(interrupted);
    if (!ok && !any_ended_badly(outcomes))
        return RunStatus::failure("\nThe %s engine failed: %s; the tile files are as they were\n",
                                  o.engine.c_str(),
                                  engine_error.empty() ? "no task failed" : engine_error.c_str());
    if (!ok) {
        // A run that lost a node more often than it may retry keeps what it
        // has done, for a --resume once the cluster is well again.
        for (const auto &stage : outcomes)
            for (const TaskResult &t : stage)
                if (lost_with_node(t)) cleanup.keep_work = true;
        bool parts_ok = true;
        for (const TaskResult &t : outcomes[0])
            parts_ok = parts_ok && t.outcome == TaskOutcome::succeeded;
        if (!parts_ok) {
            std::vector<TaskResult> part_outcomes = outcomes[0];
            const RunStatus found = find_first_part_failure(ro, parts, part_outcomes);
            if (found.failed()) return found;
            report_part_failure(work, plan, part_outcomes);
        } else {
            print_parts();
            report_merge_failure(work, plan, outcomes[1]);
        }
        return RunStatus::stopped();
    }
    print_parts();

    if (const RunStatus s = commit_merged_tiles(work, plan); s.failed()) return s;
    bool overview = false;
    if (const RunStatus s = commit_overview(work, plan, overview); s.failed()) return s;
    return finish_tiling_run(run, overview);
}

// The sub-commands' task number, from 1, in `task`.
RunStatus task_number(const char *text, uint32_t &task) {
    char *end = nullptr;
    const unsigned long n = strtoul(text, &end, 10);
    if (*text < '1' || *text > '9' || *end != '\0' || n > 65535)
        return RunStatus::failure("\nInvalid task number %s\n", text);
    task = static_cast<uint32_t>(n - 1);
    return {};
}

// A part or a merge task, as an engine runs it.
RunStatus run_task(int argc, char **argv) {
    if (argc != 4)
        return RunStatus::failure("\n%s needs a work folder and a task number\n", argv[1]);
    uint32_t task = 0;
    if (const RunStatus s = task_number(argv[3], task); s.failed()) return s;
    return strcmp(argv[1], "--run-part") == 0 ? run_part(argv[2], task) : run_merge(argv[2], task);
}

}  // namespace

// Only here does a run end: its last words printed, then, for the driver,
// its cleanup.
int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--run-part") == 0 || strcmp(argv[1], "--run-merge") == 0))
        return end_run(run_task(argc, argv));
    Options o;
    if (const RunStatus s = parse_options(argc, argv, o); s.failed() || o.help) return end_run(s);
    Cleanup cleanup;
    const int status = end_run(drive(o, argc, argv, cleanup));
    clean_up(cleanup);
    return status;
}
