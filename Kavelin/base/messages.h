// The messages of a tiling run that a split run (kavelin-dist) prints in its
// place, byte for byte: each is made here alone, so that both programs print
// the same text. Callers print the result as it is (format "%s").
#ifndef KAVELIN_MESSAGES_H
#define KAVELIN_MESSAGES_H

#include <cstdarg>
#include <string>

// The text that a printf format and its arguments give.
std::string format_text(const char *format, va_list args);

// A tile file that cannot be opened for writing.
std::string tile_open_message(const std::string &name);
// A tile file whose bytes could not all be written.
std::string tile_write_message(const std::string &name);
// A tile whose next record would pass the 32-bit point count of its header.
std::string tile_full_message(const std::string &name);
// A run stopped by a signal (SIGINT, SIGTERM or SIGHUP): the tiles of the
// prefix are incomplete, or, once they are final, its tile index.
std::string stopped_message(int signal_number, const std::string &prefix, bool index_only);
// Another run holds the tile prefix: the prefix, its folder and that run
// (`owner`: its program, its process and, when it runs on another machine,
// the machine).
std::string prefix_in_use_message(const std::string &prefix, const std::string &folder,
                                  const std::string &owner);

#endif  // KAVELIN_MESSAGES_H
