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

#endif  // KAVELIN_MESSAGES_H
