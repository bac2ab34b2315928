// The driver's live line on a terminal (progress_line.cpp): one line on
// standard error, redrawn every half second while the tasks run, with the
// tasks done, running and waiting, while the parts run the points tiled of
// the survey's and the time left, then the points merged, the time since the
// start and, on an engine that retries tasks, the retries so far. A
// ProgressLine is the one owner of what the line shows; nothing is drawn when
// standard error is not a terminal.
#ifndef KAVELIN_DIST_PROGRESS_LINE_H
#define KAVELIN_DIST_PROGRESS_LINE_H

#include <ctime>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProgressLine {
  public:
    // What the line shows of a run: its work folder, its parts and merge
    // tasks (true for those a resumed run found done), and, on an engine that
    // retries, how to count its retries so far (empty: no retries shown); the
    // records of each part's slice and of the whole survey.
    struct Run {
        std::string work;
        std::vector<bool> parts_done;
        std::vector<bool> merges_done;
        std::function<unsigned()> retries;
        std::vector<uint64_t> part_points;
        uint64_t survey_points = 0;
    };
    // Starts drawing the line, when standard error is a terminal.
    explicit ProgressLine(Run run);
    // Stops it, as stop() does.
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Stops drawing and leaves the terminal's line blank.
    void stop();
    // Task `task` (from 0) of stage `stage` (0: the parts, 1: the merge tasks)
    // has ended well: it is done, with whatever it did after its record.
    void task_done(size_t stage, size_t task);

    // While one lives, the line is off the terminal (for the driver's own
    // output there). Without a line, it does nothing.
    class Hidden {
      public:
        explicit Hidden(ProgressLine *line);
        ~Hidden();
        Hidden(const Hidden &) = delete;
        Hidden &operator=(const Hidden &) = delete;

      private:
        ProgressLine *held_ = nullptr;
    };

  private:
    std::string line_now();
    // The points the parts have tiled: those of the parts done and the
    // counts of those running.
    uint64_t points_tiled() const;
    // The line's account of the stage: the points tiled of the survey's and
    // the time left while the parts run, then the points merged.
    std::string stage_text(bool parts_stage, uint64_t merged, double seconds);
    void draw(const std::string &text);
    void erase();
    bool started_now(const std::string &stdout_path) const;

    Run run_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool shown_ = false;  // a line is on the terminal now
    std::chrono::steady_clock::time_point start_;
    struct timespec started_ {};    // wall clock, for the outputs' times
    std::vector<uint64_t> merged_;  // per merge task, once read; UINT64_MAX: not yet
    uint64_t tiled_at_start_ = 0;   // of the parts a resumed run found done
    std::thread thread_;            // started last, once the rest is set
};

#endif  // KAVELIN_DIST_PROGRESS_LINE_H
