// The paths of a run: the driver's working directory, from which relative paths are taken,
// and the folders that a run needs.
#pragma once

#include <string>

#include "base/base.h"

namespace kavelin_dist::detail {

// The driver's working directory, absolute.
std::string current_dir();

// path when absolute, else base/path.
std::string absolute_path(const std::string &path, const std::string &base);

// Refused, as "WHAT PATH: REASON" ("working directory /x: not a folder"), when `path` cannot
// be used as a folder.
RunStatus check_folder(const std::string &what, const std::string &path);

}  // namespace kavelin_dist::detail
