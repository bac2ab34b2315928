#include "base/run_status.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "base/messages.h"
#include "base/progress.h"

RunStatus RunStatus::failure(const char *format, ...) {
    RunStatus s;
    s.status_ = -1;
    va_list args;
    va_start(args, format);
    s.message_ = format_text(format, args);
    va_end(args);
    return s;
}

RunStatus RunStatus::stopped() {
    RunStatus s;
    s.status_ = -1;
    return s;
}

RunStatus RunStatus::signalled(int signal_number, std::string message) {
    RunStatus s;
    s.status_ = 128 + signal_number;
    s.message_ = std::move(message);
    return s;
}

RunStatus RunStatus::with_hint(std::string hint) && {
    hint_ = std::move(hint);
    return std::move(*this);
}

RunStatus unforeseen_failure(const char *what) {
    return RunStatus::failure("\nThe run failed where no failure was foreseen: %s\n", what);
}

int end_run(const RunStatus &status) {
    if (status.failed()) {
        progress_erase();
        fwrite(status.message().data(), 1, status.message().size(), stdout);
    }
    fflush(stdout);
    if (status.failed() && !status.hint().empty()) {
        fwrite(status.hint().data(), 1, status.hint().size(), stderr);
        fflush(stderr);
    }
    return status.status();
}
