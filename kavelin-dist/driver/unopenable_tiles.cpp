// The tile names of the prefix's folder that the single run could not open.
#include "driver/unopenable_tiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "merge/commit.h"

namespace {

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

}  // namespace

bool tile_may_not_open(const TilingPlan &run) {
    struct stat st;
    const std::string folder = prefix_folder(run.options.prefix);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    for (const uint32_t key : existing_tiles(&run.grid, run.tileNames)) {
        if (cannot_open(run.tileNames.name(key_row(key), key_col(key)))) return true;
    }
    return !run.index_crs.dataset.empty() &&
           cannot_open(overview_file_name(run.options.prefix, run.options.compressed));
}
