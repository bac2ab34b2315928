// How a phase of a run ends: carried on, or failed with the message that ends
// the run. Phases return it to their caller; only a program's main prints the
// message and ends the process, with end_run.
#ifndef KAVELIN_RUN_STATUS_H
#define KAVELIN_RUN_STATUS_H

#include <string>

class [[nodiscard]] RunStatus {
  public:
    RunStatus() = default;  // carried on

    // A failure: the run ends with status -1 after `message` (printf format)
    // is printed. The progress line is erased first.
    [[nodiscard]] static RunStatus failure(const char *format, ...)
        __attribute__((format(printf, 1, 2)));
    // A failure whose lines the phase has printed itself (a usage text, the
    // span report): nothing more is printed.
    [[nodiscard]] static RunStatus stopped();
    // A run stopped by a signal it caught (base/stop_signals.h): `message` is
    // printed and the run ends with status 128 + `signal_number`.
    [[nodiscard]] static RunStatus signalled(int signal_number, std::string message);

    // The same failure with a hint: one line that end_run writes to standard
    // error after the message, saying what would take the refused input.
    // Standard output stays as it is without it.
    [[nodiscard]] RunStatus with_hint(std::string hint) &&;

    bool failed() const {
        return status_ != 0;
    }
    int status() const {
        return status_;
    }
    // Ended by a stop signal (signalled).
    bool by_signal() const {
        return status_ > 128;
    }
    const std::string &message() const {
        return message_;
    }
    const std::string &hint() const {
        return hint_;
    }

  private:
    int status_ = 0;
    std::string message_;
    std::string hint_;
};

// The end of a run that met a failure no phase foresaw, with the C++
// library's account of it.
RunStatus unforeseen_failure(const char *what);

// Takes `status` as the run's end: prints a failure's message, flushes
// standard output, writes its hint to standard error, and gives the status to return from main (0,
// -1, or 128 + the signal that stopped the run).
int end_run(const RunStatus &status);

#endif  // KAVELIN_RUN_STATUS_H
