// The driver's live line on a terminal. The tasks done are those the engine
// has seen end well (a merge task writes its record, then removes the parts'
// tile files it used: it is done once it has ended); a task runs once its
// output has been made since this driver started; the points merged are read
// from the accounts of the merge tasks done.
#include "driver/progress_line.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tasks/work_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t merged_points(const std::string &path) {
    std::ifstream in(path);
    uint64_t total = 0;
    unsigned row = 0;
    unsigned col = 0;
    uint64_t count = 0;
    while (in >> row >> col >> count) total += count;
    return total;
}

}  // namespace

ProgressLine::ProgressLine(Run run) : run_(std::move(run)) {
    if (isatty(STDERR_FILENO) == 0) return;
    start_ = Clock::now();
    clock_gettime(CLOCK_REALTIME, &started_);
    // Outputs have the file system's coarser times: a second back is safe.
    started_.tv_sec -= 1;
    merged_.assign(run_.merges_done.size(), UINT64_MAX);
    // Drawn once at least, however soon the run ends.
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto stopping = [this] { return stopping_; };
        do {
            draw(line_now());
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(500), stopping));
        erase();
    });
}

ProgressLine::~ProgressLine() {
    stop();
}

void ProgressLine::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ProgressLine::task_done(size_t stage, size_t task) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<bool> &done = stage == 0 ? run_.parts_done : run_.merges_done;
    if (task < done.size()) done[task] = true;
}

// The task's output was (re)made since this driver started: it runs.
bool ProgressLine::started_now(const std::string &stdout_path) const {
    struct stat st;
    if (stat(stdout_path.c_str(), &st) != 0) return false;
    const timespec &m = st.st_mtim;
    return m.tv_sec > started_.tv_sec ||
           (m.tv_sec == started_.tv_sec && m.tv_nsec >= started_.tv_nsec);
}

std::string ProgressLine::line_now() {
    unsigned done = 0;
    unsigned running = 0;
    uint64_t points = 0;
    for (size_t p = 0; p < run_.parts_done.size(); ++p) {
        if (run_.parts_done[p])
            ++done;
        else if (started_now(part_stdout_path(run_.work, p)))
            ++running;
    }
    for (size_t m = 0; m < run_.merges_done.size(); ++m) {
        if (run_.merges_done[m]) {
            ++done;
            if (merged_[m] == UINT64_MAX)
                merged_[m] = merged_points(merge_result_path(run_.work, m));
            points += merged_[m];
        } else if (started_now(merge_stdout_path(run_.work, m))) {
            ++running;
        }
    }
    const auto total = static_cast<unsigned>(run_.parts_done.size() + run_.merges_done.size());
    const auto seconds = static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count());
    char text[200];
    int length = snprintf(text, sizeof text,
                          "kavelin-dist: %u of %u tasks done, %u running, %u waiting; %llu points "
                          "merged; %lu:%02lu:%02lu",
                          done, total, running, total - done - running,
                          static_cast<unsigned long long>(points), seconds / 3600,
                          seconds / 60 % 60, seconds % 60);
    if (run_.retries && length > 0 && static_cast<size_t>(length) < sizeof text) {
        const unsigned retries = run_.retries();
        snprintf(text + length, sizeof text - static_cast<size_t>(length), "; %u %s", retries,
                 retries == 1 ? "retry" : "retries");
    }
    return text;
}

void ProgressLine::draw(const std::string &text) {
    fprintf(stderr, "\r%s\x1b[K", text.c_str());
    fflush(stderr);
    shown_ = true;
}

void ProgressLine::erase() {
    if (!shown_) return;
    fputs("\r\x1b[K", stderr);
    fflush(stderr);
    shown_ = false;
}

ProgressLine::Hidden::Hidden(ProgressLine *line) {
    if (line == nullptr || !line->thread_.joinable()) return;
    line->mutex_.lock();
    line->erase();
    held_ = line;
}

ProgressLine::Hidden::~Hidden() {
    if (held_ != nullptr) held_->mutex_.unlock();
}
