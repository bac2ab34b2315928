// The check that no output name names a file the run reads, or a pipe.
#include "plan/output_names.h"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "base/base.h"
#include "plan/list_survey.h"
#include "plan/tile_folder.h"

RunStatus check_output_names(const SurveyInputs &list, const char *ASCIIfile, const TileGrid *grid,
                             const TileNames &tileNames,
                             const std::vector<std::string> &index_names) {
    // The files the run reads, by device and inode, so that another spelling
    // of a path or a link to one is recognised too.
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    struct stat st;
    if (stat(ASCIIfile, &st) == 0) inputs.emplace(std::make_pair(st.st_dev, st.st_ino), ASCIIfile);
    // Looked at now: an input replaced since the survey is recognised as it is.
    for (const SurveyInput &input : list.inputs) {
        if (stat(input.name.c_str(), &st) == 0)
            inputs.emplace(std::make_pair(st.st_dev, st.st_ino), input.name);
    }

    auto check = [&](const std::string &output) -> RunStatus {
        if (stat(output.c_str(), &st) != 0) return {};
        // Opening a pipe for writing waits for a reader.
        if (S_ISFIFO(st.st_mode)) {
            return RunStatus::failure(
                "\nOutput file %s is a pipe, not a file a run can write; choose another tile "
                "prefix\n",
                output.c_str());
        }
        const auto found = inputs.find(std::make_pair(st.st_dev, st.st_ino));
        if (found == inputs.end()) return {};
        return RunStatus::failure(
            "\nOutput file %s is the input file %s; choose another tile prefix\n", output.c_str(),
            found->second.c_str());
    };
    for (const uint32_t key : existing_tiles(grid, tileNames)) {
        RunStatus s = check(tileNames.name(key_row(key), key_col(key)));
        if (s.failed()) return s;
    }
    for (const auto &output : index_names) {
        RunStatus s = check(output);
        if (s.failed()) return s;
    }
    return {};
}
