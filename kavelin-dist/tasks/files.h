// Whole files and ranges of bytes, as kavelin-dist's units write, read,
// copy and remove them (files.cpp). As everywhere in kavelin-dist, what can
// fail returns a RunStatus whose failure carries the message that ends the
// run, naming the file; a bool answers a question (could the whole file be
// read, has everything gone).
#ifndef KAVELIN_DIST_FILES_H
#define KAVELIN_DIST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/base.h"

// Removes a file or a folder with everything in it; false when something stays.
bool remove_tree(const std::string &path);
// Writes `bytes` to a new file of that name. A failure says "Cannot write
// NAME: REASON", as a task reports it.
RunStatus write_whole_file(const std::string &path, const std::string &bytes);
// The same for a file of the work folder that the driver writes: "Cannot
// write NAME in the work folder: REASON".
RunStatus write_work_file(const std::string &path, const std::string &bytes);
// The whole file, or false.
bool read_whole_file(const std::string &path, std::string &bytes);
// Renames `from` to `to`. A failure says "Cannot rename FROM to TO: REASON".
RunStatus rename_file(const std::string &from, const std::string &to);
// Makes the folder `path` of the work folder, failing as write_work_file does.
RunStatus make_work_folder_entry(const std::string &path);
// A write to the tile file `name` that failed, in the single run's words.
RunStatus tile_write_failure(const std::string &name);
// Copies `length` bytes from `in` at `in_offset` to `out` at `out_offset` in
// the kernel, or through a buffer where the file systems cannot; false on a
// failure or when `in` ends first, with errno telling why where the system
// said.
bool copy_bytes(int in, off_t in_offset, int out, off_t out_offset, uint64_t length);
// Copies `length` bytes from `in` at `in_offset` to the tile file `out`
// (named `out_name`) at `out_offset` in the kernel, or through a buffer where
// the file systems cannot. Fails as a write to that tile file fails, also when
// `in` ends first.
RunStatus copy_range(int in, off_t in_offset, int out, off_t out_offset, uint64_t length,
                     const std::string &out_name);

#endif  // KAVELIN_DIST_FILES_H
