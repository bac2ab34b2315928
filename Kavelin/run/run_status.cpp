/*
 * Carries the outcome of a run's steps as a status and a message: making a failure prints nothing,
 * and the text goes out when end_run turns the status into the program's exit value.
 */
#include "run/run_status.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "run/progress.h"

RunStatus RunStatus::failure(const char *format, ...) {
    RunStatus s;
    s.status_ = -1;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This pass only measures and uses up args, so the second one needs the copy.
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        vsnprintf(text.data(), text.size(), format, again);
        s.message_.assign(text.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return s;
}

RunStatus RunStatus::stopped() {
    RunStatus s;
    s.status_ = -1;
    return s;
}

int end_run(const RunStatus &status) {
    if (status.failed()) {
        progress_erase();
        fwrite(status.message().data(), 1, status.message().size(), stdout);
    }
    fflush(stdout);
    return status.status();
}
