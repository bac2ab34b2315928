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

#include "tasks/files.h"
#include "tasks/task_record.h"

namespace {

const char kHeading[] = "kavelin-dist task record\n";

// The record in a task's folder.
std::string record_path(const std::string &folder) {
    return folder + "/record";
}

// FNV-1a 64 in eight lanes: byte k of the file goes to lane k mod 8, so that
// eight multiplications are under way at once (plain FNV-1a waits for each
// one: some 0.8 GB/s, against 5 here); the checksum is FNV-1a 64 of the
// lanes' values, each as eight little-endian bytes.
struct Lanes {
    uint64_t h[8];
    uint64_t bytes = 0;
};
constexpr uint64_t kBasis = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

void feed(Lanes &l, const unsigned char *p, size_t n) {
    for (; n > 0 && l.bytes % 8 != 0; --n, ++l.bytes)
        l.h[l.bytes % 8] = (l.h[l.bytes % 8] ^ *p++) * kPrime;
    uint64_t h0 = l.h[0], h1 = l.h[1], h2 = l.h[2], h3 = l.h[3];
    uint64_t h4 = l.h[4], h5 = l.h[5], h6 = l.h[6], h7 = l.h[7];
    const size_t words = n / 8;
    for (size_t k = 0; k < words; ++k, p += 8) {
        h0 = (h0 ^ p[0]) * kPrime;
        h1 = (h1 ^ p[1]) * kPrime;
        h2 = (h2 ^ p[2]) * kPrime;
        h3 = (h3 ^ p[3]) * kPrime;
        h4 = (h4 ^ p[4]) * kPrime;
        h5 = (h5 ^ p[5]) * kPrime;
        h6 = (h6 ^ p[6]) * kPrime;
        h7 = (h7 ^ p[7]) * kPrime;
    }
    l.h[0] = h0, l.h[1] = h1, l.h[2] = h2, l.h[3] = h3;
    l.h[4] = h4, l.h[5] = h5, l.h[6] = h6, l.h[7] = h7;
    l.bytes += words * 8;
    for (n -= words * 8; n > 0; --n, ++l.bytes)
        l.h[l.bytes % 8] = (l.h[l.bytes % 8] ^ *p++) * kPrime;
}

// The size and checksum (FNV-1a 64 in eight lanes) of a file's bytes; false
// when it cannot be read.
bool file_checksum(const std::string &path, uint64_t &bytes, uint64_t &checksum) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    Lanes lanes;
    for (uint64_t &h : lanes.h) h = kBasis;
    constexpr size_t kChunk = 1 << 16;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    for (;;) {
        const ssize_t got = read(fd, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0) break;
        feed(lanes, buffer.get(), static_cast<size_t>(got));
    }
    close(fd);
    uint64_t h = kBasis;
    for (const uint64_t lane : lanes.h)
        for (int b = 0; b < 8; ++b) h = (h ^ ((lane >> (8 * b)) & 0xff)) * kPrime;
    bytes = lanes.bytes;
    checksum = h;
    return true;
}

struct Identity {
    uint64_t bytes = 0;
    uint64_t checksum = 0;
    int64_t sec = 0;
    long nsec = 0;
    uint64_t inode = 0;
};

bool identity_of(const std::string &name, Identity &id) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return false;
    id.bytes = static_cast<uint64_t>(st.st_size);
    id.sec = st.st_mtim.tv_sec;
    id.nsec = st.st_mtim.tv_nsec;
    id.inode = st.st_ino;
    return true;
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

bool task_record_matches(const std::string &folder, const std::vector<std::string> &command,
                         const std::set<std::string> *may_be_gone) {
    std::string text;
    if (!read_whole_file(record_path(folder), text)) return false;
    if (text.compare(0, sizeof kHeading - 1, kHeading) != 0) return false;
    std::istringstream lines(text.substr(sizeof kHeading - 1));
    std::string line;
    size_t word = 0;
    bool ended = false;
    Identity want;
    auto matches = [&want](const std::string &name, uint64_t bytes, uint64_t sum) {
        Identity now;
        if (!identity_of(name, now) || now.bytes != bytes) return false;
        if (now.sec == want.sec && now.nsec == want.nsec && now.inode == want.inode) return true;
        uint64_t got_bytes = 0;
        uint64_t got = 0;
        return file_checksum(name, got_bytes, got) && got_bytes == bytes && got == sum;
    };
    std::string pending;  // the file of the last file line
    uint64_t pending_bytes = 0;
    uint64_t pending_sum = 0;
    bool pending_ok = false;
    bool moved = false;
    while (std::getline(lines, line)) {
        if (ended) return false;
        if (line.rfind("word ", 0) == 0) {
            if (word >= command.size() || line.substr(5) != command[word]) return false;
            ++word;
        } else if (line.rfind("file ", 0) == 0 || line.rfind("or ", 0) == 0) {
            if (line[0] == 'o') {
                // The file of the line before, moved: its checksum, at the other name.
                if (pending.empty() || moved) return false;
                moved = true;
                if (!pending_ok && !matches(line.substr(3), pending_bytes, pending_sum))
                    return false;
                pending_ok = true;
                continue;
            }
            if (!pending.empty() && !pending_ok) return false;
            moved = false;
            // bytes, checksum, time, inode, then the name (which may hold spaces).
            size_t at[4];
            size_t from = 5;
            for (size_t &a : at) {
                a = line.find(' ', from);
                if (a == std::string::npos) return false;
                from = a + 1;
            }
            pending_bytes = std::strtoull(line.c_str() + 5, nullptr, 10);
            pending_sum =
                std::strtoull(line.substr(at[0] + 1, at[1] - at[0] - 1).c_str(), nullptr, 16);
            char *dot = nullptr;
            want.sec = std::strtoll(line.c_str() + at[1] + 1, &dot, 10);
            want.nsec = *dot == '.' ? std::strtol(dot + 1, nullptr, 10) : -1;
            want.inode = std::strtoull(line.c_str() + at[2] + 1, nullptr, 10);
            pending = line.substr(at[3] + 1);
            pending_ok = matches(pending, pending_bytes, pending_sum);
            if (!pending_ok && may_be_gone != nullptr && may_be_gone->count(pending) > 0) {
                struct stat st;
                pending_ok = stat(pending.c_str(), &st) != 0 && errno == ENOENT;
            }
        } else if (line == "end") {
            if (!pending.empty() && !pending_ok) return false;
            ended = true;
        } else {
            return false;
        }
    }
    return ended && word == command.size();
}
