// The overview of -s in a split run: the parts' shares of it joined, as a
// tile is joined, into the overview file, written in place as the index files
// are and failing as they fail.
#include "merge/overview_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Kavelin.h"
#include "merge/join.h"
#include "tasks/work_folder.h"

namespace {

// The overview file could not be written: the message of an index file that
// fails, with the system's reason when it gave one (`error`).
RunStatus overview_failure(const std::string &name, int error) {
    return RunStatus::failure("%s", index_write_message(name, error).c_str());
}

// Writes the join into the overview file `name`, from its start; every
// write and the close checked.
RunStatus write_overview(const JoinedFile &joined, const std::string &name,
                         const laz::LaszipRecord *compressed) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return overview_failure(name, errno);
    errno = 0;
    bool ok = compressed != nullptr ? write_joined_compressed(joined, fd, *compressed)
                                    : write_joined(joined, fd);
    int error = errno;
    if (close(fd) != 0) {
        if (ok) error = errno;
        ok = false;
    }
    return ok ? RunStatus{} : overview_failure(name, error);
}

}  // namespace

RunStatus commit_overview(const std::string &work, const DistPlan &plan, bool &written) {
    written = false;
    if (plan.overview_step == 0) return {};
    // A part whose inputs hold none of the overview's records has no share.
    std::vector<std::string> shares;
    for (size_t p = 0; p < plan.parts.size(); ++p) {
        const std::string share = part_overview_path(work, p);
        struct stat st;
        if (stat(share.c_str(), &st) == 0) shares.push_back(share);
    }
    if (shares.empty()) return {};
    const LasLayout layout = inputs_layout(plan.survey);
    LAS14Header last{};
    if (const RunStatus s = read_last_header(work, plan, layout, last); s.failed()) return s;

    const std::string name = overview_file_name(plan.prefix, plan.compressed);
    JoinedFile joined;
    const RunStatus read = read_part_files(shares, last, layout, name, joined);
    if (read.failed()) return read;
    laz::LaszipRecord record;
    if (plan.compressed &&
        !laz::make_laszip_record(layout.format, layout.record_length, record).ok())
        return overview_failure(name, EINVAL);
    if (const RunStatus s = write_overview(joined, name, plan.compressed ? &record : nullptr);
        s.failed())
        return s;
    written = true;
    return {};
}
