// The paths of a run.
#include "engine/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavelin_dist::detail {

std::string current_dir() {
    std::string dir(256, '\0');
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return ".";
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

std::string absolute_path(const std::string &path, const std::string &base) {
    if (path.empty()) return base;
    if (path.front() == '/') return path;
    return base + "/" + path;
}

RunStatus check_folder(const std::string &what, const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return RunStatus::failure("%s %s: %s", what.c_str(), path.c_str(), std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return RunStatus::failure("%s %s: not a folder", what.c_str(), path.c_str());
    return {};
}

}  // namespace kavelin_dist::detail
