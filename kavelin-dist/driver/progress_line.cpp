// The driver's live line on a terminal. The tasks done are those the engine
// has seen end well (a merge task writes its record, then removes the parts'
// tile files it used: it is done once it has ended); a task runs once its
// output has been made since this driver started; the points tiled are those
// of the parts done and the counts of the parts running (each writes its
// count into its folder as it tiles), the points merged are read from the
// accounts of the merge tasks done.
#include "driver/progress_line.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Kavelin.h"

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
    for (size_t p = 0; p < run_.parts_done.size() && p < run_.part_points.size(); ++p)
        if (run_.parts_done[p]) tiled_at_start_ += run_.part_points[p];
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

// Hours, minutes and seconds, as the line gives a time.
std::string clock_text(unsigned long seconds) {
    char text[48];
    snprintf(text, sizeof text, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

uint64_t ProgressLine::points_tiled() const {
    uint64_t tiled = 0;
    for (size_t p = 0; p < run_.parts_done.size() && p < run_.part_points.size(); ++p) {
        if (run_.parts_done[p])
            tiled += run_.part_points[p];
        else if (started_now(part_progress_path(run_.work, p)))
            tiled +=
                std::min(progress_of_file(part_progress_path(run_.work, p)), run_.part_points[p]);
    }
    return tiled;
}

std::string ProgressLine::stage_text(bool parts_stage, uint64_t merged, double seconds) {
    char text[160];
    if (!parts_stage) {
        snprintf(text, sizeof text, "%llu points merged", static_cast<unsigned long long>(merged));
        return text;
    }
    // The time left at the rate of the points this driver has seen tiled.
    const uint64_t tiled = points_tiled();
    const uint64_t total = run_.survey_points;
    const double rate =
        seconds > 0 && tiled > tiled_at_start_ ? (tiled - tiled_at_start_) / seconds : 0;
    const std::string left =
        tiled >= total ? clock_text(0)
        : rate > 0     ? clock_text(static_cast<unsigned long>((total - tiled) / rate + 0.5))
                       : "-:--:--";
    snprintf(text, sizeof text, "%llu of %llu points tiled, %s left",
             static_cast<unsigned long long>(tiled), static_cast<unsigned long long>(total),
             left.c_str());
    return text;
}

std::string ProgressLine::line_now() {
    unsigned done = 0;
    unsigned running = 0;
    uint64_t points = 0;
    bool parts_stage = false;
    for (size_t p = 0; p < run_.parts_done.size(); ++p) {
        parts_stage = parts_stage || !run_.parts_done[p];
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
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string text = "kavelin-dist: " + std::to_string(done) + " of " + std::to_string(total) +
                       " tasks done, " + std::to_string(running) + " running, " +
                       std::to_string(total - done - running) + " waiting; " +
                       stage_text(parts_stage, points, seconds) + "; " +
                       clock_text(static_cast<unsigned long>(seconds));
    if (run_.retries) {
        const unsigned retries = run_.retries();
        text += "; " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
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
