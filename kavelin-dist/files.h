// Whole files and ranges of bytes, as kavelin-dist's units write, read,
// copy and remove them (files.cpp).
#ifndef KAVELIN_DIST_FILES_H
#define KAVELIN_DIST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>

// Removes a file or a folder with everything in it; false when something stays.
bool remove_tree(const std::string &path);
// Writes `bytes` to a new file of that name; false on any failure, with
// errno telling why.
bool write_whole_file(const std::string &path, const std::string &bytes);
// The whole file, or false.
bool read_whole_file(const std::string &path, std::string &bytes);
// Copies `length` bytes from `in` at `in_offset` to `out` at `out_offset` in
// the kernel, or through a buffer where the file systems cannot; false on a
// failure or when `in` ends first.
bool copy_range(int in, off_t in_offset, int out, off_t out_offset, uint64_t length);

#endif  // KAVELIN_DIST_FILES_H
