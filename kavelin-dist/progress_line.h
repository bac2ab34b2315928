// The driver's live progress line on a terminal (progress_line.cpp).
#ifndef KAVELIN_DIST_PROGRESS_LINE_H
#define KAVELIN_DIST_PROGRESS_LINE_H

#include <cstddef>
#include <string>

// Starts drawing the line of a run of `parts` parts and `merges` merge tasks
// whose work folder is `work`, when standard error is a terminal.
void progress_start(const std::string &work, size_t parts, size_t merges);
// Stops it and leaves the terminal's line blank.
void progress_stop();
// While one lives, the line is off the terminal (for the driver's own
// output there).
class ProgressHidden {
  public:
    ProgressHidden();
    ~ProgressHidden();
    ProgressHidden(const ProgressHidden &) = delete;
    ProgressHidden &operator=(const ProgressHidden &) = delete;

  private:
    bool held_ = false;
};

#endif  // KAVELIN_DIST_PROGRESS_LINE_H
