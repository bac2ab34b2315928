// The driver's live line on a terminal: one line on standard error, redrawn
// every half second, with the tasks done, running and waiting, the points
// merged, the time since the start and the retries so far. It is read from
// the work folder (the tasks' records and outputs, the Slurm engine's job
// lists), so it needs nothing from the engines. Nothing is shown when
// standard error is not a terminal.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "task_record.h"
#include "work_folder.h"
#include "progress_line.h"

namespace {

using Clock = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool shown = false;  // a line is on the terminal now
    std::thread thread;
    std::string work;
    size_t parts = 0;
    size_t merges = 0;
    Clock::time_point start;
    struct timespec started {};  // wall clock, for the outputs' times
    std::vector<uint64_t> merged;  // per merge task, once read; UINT64_MAX: not yet
} state;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The task's output was (re)made since this driver started: it runs.
bool started_now(const std::string &stdout_path) {
    struct stat st;
    if (stat(stdout_path.c_str(), &st) != 0) return false;
    const timespec &m = st.st_mtim;
    return m.tv_sec > state.started.tv_sec ||
           (m.tv_sec == state.started.tv_sec && m.tv_nsec >= state.started.tv_nsec);
}

uint64_t merged_points(const std::string &path) {
    std::ifstream in(path);
    uint64_t total = 0;
    unsigned row = 0;
    unsigned col = 0;
    uint64_t count = 0;
    while (in >> row >> col >> count) total += count;
    return total;
}

// The Slurm engine's resubmissions: every line of a stage's jobs file but
// the first (its job array).
unsigned retries_so_far(const std::string &work) {
    unsigned retries = 0;
    DIR *d = opendir(work.c_str());
    if (d == nullptr) return 0;
    while (const dirent *e = readdir(d)) {
        if (std::string(e->d_name).rfind("slurm-", 0) != 0) continue;
        for (const char *stage : {"parts", "merge"}) {
            std::ifstream in(work + "/" + e->d_name + "/" + stage + "/jobs");
            unsigned lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            if (lines > 1) retries += lines - 1;
        }
    }
    closedir(d);
    return retries;
}

std::string line_now() {
    unsigned done = 0;
    unsigned running = 0;
    uint64_t points = 0;
    for (size_t p = 0; p < state.parts; ++p) {
        if (exists(record_path(part_folder(state.work, p))))
            ++done;
        else if (started_now(part_stdout_path(state.work, p)))
            ++running;
    }
    for (size_t m = 0; m < state.merges; ++m) {
        if (exists(record_path(merge_folder(state.work, m)))) {
            ++done;
            if (state.merged[m] == UINT64_MAX)
                state.merged[m] = merged_points(merge_result_path(state.work, m));
            points += state.merged[m];
        } else if (started_now(merge_stdout_path(state.work, m))) {
            ++running;
        }
    }
    const unsigned total = static_cast<unsigned>(state.parts + state.merges);
    const auto seconds = static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.start).count());
    const unsigned retries = retries_so_far(state.work);
    char text[200];
    snprintf(text, sizeof text,
             "kavelin-dist: %u of %u tasks done, %u running, %u waiting; %llu points merged; "
             "%lu:%02lu:%02lu; %u %s",
             done, total, running, total - done - running, static_cast<unsigned long long>(points),
             seconds / 3600, seconds / 60 % 60, seconds % 60, retries,
             retries == 1 ? "retry" : "retries");
    return text;
}

void draw(const std::string &text) {
    fprintf(stderr, "\r%s\x1b[K", text.c_str());
    fflush(stderr);
    state.shown = true;
}

void erase() {
    if (!state.shown) return;
    fputs("\r\x1b[K", stderr);
    fflush(stderr);
    state.shown = false;
}

}  // namespace

void progress_start(const std::string &work, size_t parts, size_t merges) {
    if (isatty(STDERR_FILENO) == 0 || state.thread.joinable()) return;
    state.work = work;
    state.parts = parts;
    state.merges = merges;
    state.start = Clock::now();
    clock_gettime(CLOCK_REALTIME, &state.started);
    // Outputs have the file system's coarser times: a second back is safe.
    state.started.tv_sec -= 1;
    state.merged.assign(merges, UINT64_MAX);
    state.stopping = false;
    state.thread = std::thread([] {
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.stopping) {
            draw(line_now());
            state.wake.wait_for(lock, std::chrono::milliseconds(500));
        }
        erase();
    });
}

void progress_stop() {
    if (!state.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopping = true;
    }
    state.wake.notify_all();
    state.thread.join();
}

ProgressHidden::ProgressHidden() {
    if (!state.thread.joinable()) return;
    state.mutex.lock();
    erase();
    held_ = true;
}

ProgressHidden::~ProgressHidden() {
    if (held_) state.mutex.unlock();
}
