// The run a work folder holds: WORK/run, a heading, the driver's folder and
// the Kavelin arguments, each ended by a NUL.
#include <sys/stat.h>

#include "tasks/files.h"
#include "tasks/run_record.h"

namespace {

// The run file's heading.
const char kRunHeading[] = "kavelin-dist run";

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string run_record_path(const std::string &work) {
    return work + "/run";
}

}  // namespace

RunStatus write_run_record(const std::string &work, const std::string &cwd,
                           const std::vector<std::string> &args) {
    std::string bytes = std::string(kRunHeading) + '\0' + cwd + '\0';
    for (const std::string &a : args) bytes += a + '\0';
    return write_work_file(run_record_path(work), bytes);
}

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
