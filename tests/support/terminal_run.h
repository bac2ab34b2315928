// Test support: run the built Kavelin (or kavelin-dist) with its standard
// output on a pipe and its standard error on a file or on a pseudo-terminal,
// with extra environment variables, and collect what each stream received.
#ifndef KAVELIN_TESTS_TERMINAL_RUN_H
#define KAVELIN_TESTS_TERMINAL_RUN_H

#include <map>
#include <string>
#include <vector>

namespace fixture {

enum class ErrorStream {
    File,      // a regular file
    Terminal,  // a pseudo-terminal (which is also standard input)
};

struct StreamsResult {
    std::string out;  // standard output, through a pipe
    std::string err;  // standard error: the file's bytes, or what the terminal received
    int status = -1;  // exit status as the shell sees it; -1 if killed
};

// Runs the built Kavelin with `args` in directory `dir`. A terminal is
// `columns` wide and passes bytes through unchanged (raw mode).
StreamsResult run_kavelin_streams(const std::vector<std::string> &args, const std::string &dir,
                                  ErrorStream err, const std::map<std::string, std::string> &env = {},
                                  unsigned short columns = 80);

// The same for the built kavelin-dist.
StreamsResult run_kavelin_dist_streams(const std::vector<std::string> &args,
                                       const std::string &dir, ErrorStream err,
                                       const std::map<std::string, std::string> &env = {});

}  // namespace fixture

#endif
