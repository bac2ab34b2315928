// The open files a process may hold (see open_files.h).
#include "base/open_files.h"

#include <sys/resource.h>

namespace {

// The files a run holds open besides its tiles, with room to spare.
constexpr uint64_t kOwnFiles = 64;

}  // namespace

void allow_open_files(uint64_t files) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(files + kOwnFiles);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
    if (limit.rlim_cur == RLIM_INFINITY) return;
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
