// The words of --sbatch-args: split at white space, and checked against the options that
// the Slurm engine sets itself.
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kavelin_dist {

namespace {

// The refusal of an option that the engine sets itself.
RunStatus set_by_the_engine(const std::string &word) {
    return RunStatus::failure("--sbatch-args: %s is set by kavelin-dist itself", word.c_str());
}

// Whether `word` is one of the long options the engine sets, or an abbreviation of one
// (sbatch takes any unambiguous abbreviation of a long option).
bool reserved_long(const std::string &word) {
    static const char *const reserved[] = {"array", "output",   "error", "dependency",
                                           "chdir", "parsable", "wait",  "wrap"};
    const std::string name = word.substr(2, word.find('=') - 2);
    for (const char *option : reserved)
        if (!name.empty() && std::string(option).rfind(name, 0) == 0) return true;
    return false;
}

// Whether `word` is one of the short options the engine sets, alone or with its value.
bool reserved_short(const std::string &word) {
    static const char reserved[] = "aoedDW";  // array output error dependency chdir wait
    for (const char *c = reserved; *c != '\0'; ++c)
        if (word[1] == *c) return true;
    return false;
}

}  // namespace

RunStatus split_sbatch_args(const std::string &text, std::vector<std::string> &words) {
    words.clear();
    std::string word;
    for (char c : text) {
        if (c == '\'' || c == '"' || c == '\\') {
            words.clear();
            return RunStatus::failure(
                "--sbatch-args: quotes and backslashes are not supported (found %c in \"%s\"); "
                "the options are split at white space only",
                c, text.c_str());
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return {};
}

RunStatus check_sbatch_args(const std::vector<std::string> &words) {
    for (const std::string &word : words) {
        const bool is_long = word.size() > 2 && word[0] == '-' && word[1] == '-';
        const bool is_short = word.size() >= 2 && word[0] == '-' && word[1] != '-';
        if ((is_long && reserved_long(word)) || (is_short && reserved_short(word)))
            return set_by_the_engine(word);
    }
    return {};
}

}  // namespace kavelin_dist
