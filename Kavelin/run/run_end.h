// The end of a failed run.
#ifndef KAVELIN_RUN_END_H
#define KAVELIN_RUN_END_H

// Prints nothing more, flushes standard output and ends the run with status -1.
[[noreturn]] void end_run();
// Prints a message (printf format) and ends the run with status -1.
[[noreturn]] void fail_run(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KAVELIN_RUN_END_H
