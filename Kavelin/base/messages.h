// The messages of a tiling run that a split run (kavelin-dist) prints in its
// place, byte for byte: each is made here alone, so that both programs print
// the same text. Callers print the result as it is (format "%s").
#ifndef KAVELIN_MESSAGES_H
#define KAVELIN_MESSAGES_H

#include <cstdarg>
#include <cstdint>
#include <string>

// The text that a printf format and its arguments give.
std::string format_text(const char *format, va_list args);

// A tile file that cannot be opened for writing.
std::string tile_open_message(const std::string &name);
// A tile file whose bytes could not all be written.
std::string tile_write_message(const std::string &name);
// A tile whose next record would pass the 32-bit point count of its header.
std::string tile_full_message(const std::string &name);
// A file of the tile index (or the overview) that could not be written
// whole: with the system's reason for `error` (errno; none for 0), or with
// a reason of the tiler's own.
std::string index_write_message(const std::string &name, int error);
std::string index_write_message(const std::string &name, const char *reason);
// A tile file whose header cannot be read back.
std::string tile_header_unread_message(const std::string &name);
// A file of the index's earlier run that the run cannot remove.
std::string outdated_index_message(const std::string &name);
// An input that ends before the point data its header places.
std::string ends_before_points_message(const std::string &name, uint32_t offset_to_data);
// A file that cannot be opened for reading (a survey's input); the same as
// a printf format of one %s, for the readers that take a format.
std::string unreadable_message(const std::string &name);
extern const char kUnreadableFormat[];
// The overview, once it would pass the 32-bit point count of its header.
std::string overview_full_message(const std::string &name);
// A list file that names more inputs than a run takes, or none.
std::string list_too_long_message(const std::string &list);
std::string list_empty_message(const std::string &list);
// A run stopped by a signal (SIGINT, SIGTERM or SIGHUP): the tiles of the
// prefix are incomplete, or, once they are final, its tile index.
std::string stopped_message(int signal_number, const std::string &prefix, bool index_only);
// A split run stopped by a signal before any of its tasks began: the tiles
// of the prefix are as they were.
std::string stopped_unchanged_message(int signal_number, const std::string &prefix);
// The hints, one line each on standard error after a refusal without -x,
// that name the switch that takes the refused input: a LAS 1.3 or 1.4 file
// of point format `format`; a LAS 1.0 to 1.2 file whose records of `length`
// bytes carry extra bytes after those of its point format; a LAZ file; an
// input whose offsets lie whole scale steps from the survey's.
std::string extended_version_hint(const std::string &name, unsigned minor, unsigned format);
std::string extra_bytes_hint(const std::string &name, unsigned format, unsigned length);
std::string laz_hint(const std::string &name);
std::string offset_shift_hint(const std::string &name);
// The note, on standard error after a run that ended well, of the `count`
// files named as tiles of the prefix that the run did not write, `first`
// the first of them by name.
std::string foreign_tiles_note(const std::string &prefix, size_t count, const std::string &first);
// The note, on standard error, that the projection library `library` could
// not be loaded (`reason`, the loader's words): the index is written as when
// the library knows no system.
std::string proj_unloaded_note(const char *library, const char *reason);
// Another run holds the tile prefix: the prefix, its folder and that run
// (`owner`: its program, its process and, when it runs on another machine,
// the machine).
std::string prefix_in_use_message(const std::string &prefix, const std::string &folder,
                                  const std::string &owner);

#endif  // KAVELIN_MESSAGES_H
