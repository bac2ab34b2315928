// The end of a failed run: its message on standard output, then status -1.
#include "run/run_end.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "run/progress.h"

void end_run() {
    fflush(stdout);
    exit(-1);
}

void fail_run(const char *format, ...) {
    progress_erase();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    end_run();
}
