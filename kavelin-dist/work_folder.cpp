// The layout of the work folder and small file helpers.
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "dist.h"

namespace {

// Works by joining strings alone and creates nothing on disk: the part and merge paths hang off a
// folder named here from the task's index, and the tile names start from that folder or from the
// plan's prefix. The number is padded to four digits, so part index 0 gives /part-0001 and index
// 9999 gives /part-10000. The longest result, merge with a 20-digit number, takes 28 bytes with
// its NUL and fits in name.
std::string numbered(const std::string &work, const char *kind, size_t index) {
    char name[32];
    snprintf(name, sizeof name, "/%s-%04zu", kind, index + 1);
    return work + name;
}

}  // namespace

std::string plan_path(const std::string &work) {
    return work + "/plan";
}
std::string part_folder(const std::string &work, size_t part) {
    return numbered(work, "part", part);
}
std::string part_list_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/list";
}
std::string part_stdout_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/stdout";
}
std::string part_stderr_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/stderr";
}
std::string part_tiles_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/tiles";
}
std::string part_header_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/last-header";
}
std::string part_overview_path(const std::string &work, size_t part) {
    return part_folder(work, part) + "/overview.las";
}
std::string merge_folder(const std::string &work, size_t task) {
    return numbered(work, "merge", task);
}
std::string merge_stdout_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/stdout";
}
std::string merge_stderr_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/stderr";
}
std::string merge_result_path(const std::string &work, size_t task) {
    return merge_folder(work, task) + "/merged";
}

TileNames part_tile_names(const std::string &work, size_t part, const Tile &grid) {
    return build_tile_names(&grid, part_folder(work, part) + "/");
}

// The prefix goes in as it is, with no slash added, so it may end in the start of a file name.
TileNames final_tile_names(const DistPlan &plan) {
    return build_tile_names(&plan.grid, plan.prefix);
}

// The suffix comes last, so the temporary file lies in the final one's folder and the rename stays
// within it.
std::string temporary_tile_name(const std::string &final_name, const std::string &run_id) {
    return final_name + ".kavelin-dist-" + run_id;
}

bool remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    bool all = true;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!remove_tree(path + "/" + name)) all = false;
        }
        closedir(d);
    }
    return rmdir(path.c_str()) == 0 && all;
}

bool write_whole_file(const std::string &path, const std::string &bytes) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    errno = 0;
    bool written = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    int error = written ? 0 : errno;
    // A full disk shows at the close, when the stream's bytes go out.
    if (fclose(fp) != 0) {
        if (written) error = errno;
        written = false;
    }
    if (!written) errno = error != 0 ? error : EIO;
    return written;
}

void keep_report_room(uint64_t bytes) {
    fflush(stdout);
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Best effort: a file system without it, or one already full, keeps none.
    (void)fallocate(STDOUT_FILENO, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes));
}

uint64_t part_report_room(const DistPlan &plan, uint32_t part) {
    // Per input: its processing line with the input's name, "Distributed
    // to", and a line of a final tile name and a count for each of at most
    // 99 tiles (the span check's bound; tiles beyond a header's extent are
    // rare). Then a message naming a file.
    constexpr uint64_t kLine = 64;
    const uint64_t name = plan.prefix.size() + 16 + kLine;
    const uint64_t per_input = 2 * kLine + PATH_MAX + 99 * name;
    const uint64_t inputs = part < plan.parts.size() ? plan.parts[part].count : 0;
    return 4 * PATH_MAX + inputs * per_input;
}

bool read_whole_file(const std::string &path, std::string &bytes) {
    bytes.clear();
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.append(chunk, got);
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    return !failed;
}
