// A task's record: the command it ran and a checksum of every file it wrote,
// written last, under a temporary name renamed into place, so that a record
// is there only for a task that finished. A driver that runs the task again
// (after its node was lost, or when it resumes a run) takes a task whose
// record matches its command and files as done.
//
//   kavelin-dist task record
//   word <a word of the command>        one line each, in order
//   file <bytes> <checksum, 16 hex digits> <mtime s.ns> <inode> <name>
//   or <other name>                      (for some files)
//   end
//
// The other name is where the file may lie instead once the driver has moved
// it there (a merged tile put in place of the final one, by a rename).
//
// The checksums cost one read of everything the task wrote (from the page
// cache, as it has just written it), spread over a few threads. A file still
// of the recorded size, modification time and inode has not been written
// since, and is taken as it is; any other is read and its checksum compared,
// so that a check of a large run reads only what has changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "tasks/checksum.h"
#include "tasks/files.h"
#include "tasks/task_record.h"

namespace {

const char kHeading[] = "kavelin-dist task record\n";

// The record in a task's folder.
std::string record_path(const std::string &folder) {
    return folder + "/record";
}

// A record of `task` that could not be written, because of the file `name`.
RunStatus record_failure(const std::string &task, const std::string &name) {
    return RunStatus::failure("\nCannot write the record of %s: %s\n", task.c_str(), name.c_str());
}

// The checksums of the files, on up to eight threads (the cores there are,
// or KAVELIN_THREADS), for the record of `task`; fails when one cannot be read.
RunStatus checksum_all(const std::vector<std::string> &names, std::vector<Identity> &ids,
                       const std::string &task) {
    ids.assign(names.size(), {});
    std::vector<char> ok(names.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < names.size();) {
            uint64_t bytes = 0;
            ok[k] = identity_of(names[k], ids[k]) &&
                    file_checksum(names[k], bytes, ids[k].checksum) && bytes == ids[k].bytes;
        }
    };
    unsigned threads = std::thread::hardware_concurrency();
    if (const char *t = getenv("KAVELIN_THREADS")) threads = static_cast<unsigned>(atoi(t));
    threads = std::max(1u, std::min({threads, 8u, static_cast<unsigned>(names.size())}));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    for (size_t k = 0; k < names.size(); ++k)
        if (!ok[k]) return record_failure(task, names[k]);
    return {};
}

}  // namespace

RunStatus write_task_record(const std::string &folder, const std::vector<std::string> &command,
                            const std::vector<RecordedFile> &files, const std::string &task) {
    std::vector<std::string> names;
    for (const RecordedFile &f : files) names.push_back(f.name);
    std::vector<Identity> ids;
    if (const RunStatus s = checksum_all(names, ids, task); s.failed()) return s;
    std::string text = kHeading;
    for (const std::string &word : command) text += "word " + word + "\n";
    for (size_t k = 0; k < files.size(); ++k) {
        const Identity &id = ids[k];
        char line[128];
        snprintf(line, sizeof line,
                 "file %" PRIu64 " %016" PRIx64 " %" PRId64 ".%09ld %" PRIu64 " ", id.bytes,
                 id.checksum, id.sec, id.nsec, id.inode);
        text += line + files[k].name + "\n";
        if (!files[k].other.empty()) text += "or " + files[k].other + "\n";
    }
    text += "end\n";
    const std::string path = record_path(folder);
    if (write_whole_file(path + ".tmp", text).failed() ||
        rename((path + ".tmp").c_str(), path.c_str()) != 0)
        return record_failure(task, path);
    return {};
}

void remove_task_record(const std::string &folder) {
    unlink(record_path(folder).c_str());
}

namespace {

// A "file" line of a record: the size, checksum, time and inode recorded, and
// the name.
struct FileLine {
    Identity recorded;
    std::string name;
};

// Reads a "file" line: bytes, checksum, time, inode, then the name (which may
// hold spaces); false when a field is missing.
bool parse_file_line(const std::string &line, FileLine &f) {
    size_t at[4];
    size_t from = 5;
    for (size_t &a : at) {
        a = line.find(' ', from);
        if (a == std::string::npos) return false;
        from = a + 1;
    }
    f.recorded.bytes = std::strtoull(line.c_str() + 5, nullptr, 10);
    f.recorded.checksum =
        std::strtoull(line.substr(at[0] + 1, at[1] - at[0] - 1).c_str(), nullptr, 16);
    char *dot = nullptr;
    f.recorded.sec = std::strtoll(line.c_str() + at[1] + 1, &dot, 10);
    f.recorded.nsec = *dot == '.' ? std::strtol(dot + 1, nullptr, 10) : -1;
    f.recorded.inode = std::strtoull(line.c_str() + at[2] + 1, nullptr, 10);
    f.name = line.substr(at[3] + 1);
    return true;
}

// Whether the file `name` holds what `f` records: its size, and its time and
// inode (not written since) or else its checksum.
bool holds(const std::string &name, const FileLine &f) {
    const Identity &want = f.recorded;
    Identity now;
    if (!identity_of(name, now) || now.bytes != want.bytes) return false;
    if (now.sec == want.sec && now.nsec == want.nsec && now.inode == want.inode) return true;
    uint64_t got_bytes = 0;
    uint64_t got = 0;
    return file_checksum(name, got_bytes, got) && got_bytes == want.bytes && got == want.checksum;
}

// The check of a record against a command, line by line after its heading.
struct RecordCheck {
    const std::vector<std::string> &command;
    const std::set<std::string> *may_be_gone;
    size_t word = 0;     // the command's words matched so far
    bool ended = false;  // the "end" line was read
    FileLine pending{};  // the file of the last file line
    bool pending_ok = false;
    bool moved = false;  // its "or" line was read

    // Takes one line; false when the record does not hold with it.
    bool take(const std::string &line) {
        if (ended) return false;
        if (line.rfind("word ", 0) == 0) {
            if (word >= command.size() || line.substr(5) != command[word]) return false;
            ++word;
            return true;
        }
        if (line.rfind("or ", 0) == 0) return take_other_name(line.substr(3));
        if (line.rfind("file ", 0) == 0) return take_file(line);
        if (line != "end") return false;
        ended = true;
        return pending.name.empty() || pending_ok;
    }

    // The file of the line before, moved: its checksum, at the other name.
    bool take_other_name(const std::string &other) {
        if (pending.name.empty() || moved) return false;
        moved = true;
        if (!pending_ok && !holds(other, pending)) return false;
        pending_ok = true;
        return true;
    }

    // A file the task wrote; the one before must have held. A file named in
    // may_be_gone may also be missing.
    bool take_file(const std::string &line) {
        if (!pending.name.empty() && !pending_ok) return false;
        moved = false;
        if (!parse_file_line(line, pending)) return false;
        pending_ok = holds(pending.name, pending);
        if (!pending_ok && may_be_gone != nullptr && may_be_gone->count(pending.name) > 0) {
            struct stat st;
            pending_ok = stat(pending.name.c_str(), &st) != 0 && errno == ENOENT;
        }
        return true;
    }
};

}  // namespace

bool task_record_matches(const std::string &folder, const std::vector<std::string> &command,
                         const std::set<std::string> *may_be_gone) {
    std::string text;
    if (!read_whole_file(record_path(folder), text)) return false;
    if (text.compare(0, sizeof kHeading - 1, kHeading) != 0) return false;
    std::istringstream lines(text.substr(sizeof kHeading - 1));
    RecordCheck check{command, may_be_gone};
    for (std::string line; std::getline(lines, line);)
        if (!check.take(line)) return false;
    return check.ended && check.word == command.size();
}
