// Reading the list of inputs, once (see input_list.h).
#include "plan/input_list.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "base/base.h"

bool read_list_entry(FILE *fp, std::string &name) {
    name.clear();
    int c;
    do {
        c = getc(fp);
    } while (c != EOF && isspace(c));
    while (c != EOF && !isspace(c)) {
        name.push_back(static_cast<char>(c));
        c = getc(fp);
    }
    return !name.empty();
}

FileIdentity identity_of(const std::string &name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

void read_list_entries(FILE *fp, SurveyInputs *inputs) {
    std::string name;
    while (read_list_entry(fp, name)) inputs->inputs.push_back({name, {}});
}

// The names of the open list `fp`, counted as they are read.
static RunStatus read_list_names(FILE *fp, const char *ASCIIfile, SurveyInputs *inputs) {
    std::string name;
    while (read_list_entry(fp, name)) {
        if (inputs->inputs.size() == kMostListed)
            return RunStatus::failure("%s", list_too_long_message(ASCIIfile).c_str());
        inputs->inputs.push_back({name, {}});
    }
    if (inputs->inputs.empty())
        return RunStatus::failure("%s", list_empty_message(ASCIIfile).c_str());
    // A list that cannot be read again from its start (a pipe) is refused:
    // a rerun, and a resumed split run, read the same list again.
    if (fseek(fp, 0, SEEK_SET) != 0)
        return RunStatus::failure(
            "\nList file %s cannot be read again from its start; name a regular file\n", ASCIIfile);
    return {};
}

RunStatus read_list_file(const char *ASCIIfile, SurveyInputs *inputs) {
    *inputs = SurveyInputs{};
    FILE *fp = fopen(ASCIIfile, "r");
    struct stat st;
    const bool looked = fp != nullptr && fstat(fileno(fp), &st) == 0;
    if (looked && S_ISDIR(st.st_mode)) {
        fclose(fp);  // a directory opens, but holds no text to read
        fp = nullptr;
    }
    if (fp == nullptr)
        return RunStatus::failure("\nCannot open ASCII file %s for reading\n", ASCIIfile);
    if (looked) inputs->list = {st.st_dev, st.st_ino, true};
    const RunStatus read = read_list_names(fp, ASCIIfile, inputs);
    fclose(fp);
    return read;
}
