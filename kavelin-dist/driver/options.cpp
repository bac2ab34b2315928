// The command line of kavelin-dist: its options, their values and refusals,
// and the usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/options.h"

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

// Kavelin arguments without the "--" before them, or none at all.
RunStatus refuse_unmarked_arguments() {
    return refuse_options("\nThe Kavelin arguments must follow \"--\"%s\n", "");
}

// An empty name given for the work folder (--work, --resume).
RunStatus refuse_empty_folder() {
    return refuse_options("\nThe work folder's name is empty%s\n", "");
}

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

// The options, by their index (parse_options notes which it has seen).
const char *const kNames[8] = {"--engine",      "--parts",     "--merge-tasks", "--work",
                               "--sbatch-args", "--keep-work", "--retries",     "--resume"};

// Takes the value of option `which` (of kNames) into `o`, or the text of
// --sbatch-args into `sbatch_text` (it is split once the engine is known).
RunStatus take_value(int which, const char *value, Options &o, std::string &sbatch_text) {
    RunStatus valid;
    switch (which) {
        case 0:
            o.engine = find_engine(value);
            if (o.engine == nullptr)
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
            if (o.work.empty()) valid = refuse_empty_folder();
            break;
        case 4:
            sbatch_text = value;
            break;
        case 6:
            valid = count_value("--retries", value, 0, o.retries);
            break;
        case 7:
            o.resume = value;
            if (o.resume.empty()) valid = refuse_empty_folder();
            break;
    }
    return valid;
}

}  // namespace

RunStatus parse_options(int argc, char **argv, Options &o) {
    std::string sbatch_text;
    bool seen[8] = {false, false, false, false, false, false, false, false};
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
            if (word == kNames[n]) which = n;
        }
        if (which < 0 && word[0] != '-') return refuse_unmarked_arguments();
        if (which < 0) return refuse_options("\nUnknown option %s\n", argv[k]);
        if (seen[which]) return refuse_options("\nOption %s is given more than once\n", argv[k]);
        seen[which] = true;
        if (which == 5) {
            o.keep_work = true;
            continue;
        }
        if (k + 1 >= argc || strcmp(argv[k + 1], "--") == 0)
            return refuse_options("\nNo value follows the %s option\n", argv[k]);
        if (const RunStatus s = take_value(which, argv[++k], o, sbatch_text); s.failed()) return s;
    }
    if (seen[7]) {
        // The rest is the work folder's.
        for (int n : {1, 2, 3})
            if (seen[n])
                return refuse_options(
                    "\n%s cannot go with --resume: the work folder holds its run\n", kNames[n]);
    } else if (k >= argc) {
        return refuse_unmarked_arguments();
    }
    if (seen[4] && !o.engine->takes_sbatch_args())
        return refuse_options("\n%s needs --engine slurm\n", "--sbatch-args");
    if (seen[4]) {
        if (const RunStatus words = sbatch_words(sbatch_text, o.sbatch_args); words.failed())
            return refuse_options("%s", words.message().c_str());
    }
    o.kavelin_first = k < argc ? k + 1 : argc;
    return {};
}
