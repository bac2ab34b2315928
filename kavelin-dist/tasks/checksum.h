// What a task's record keeps of a file (checksum.cpp): its size, modification time and
// inode as the system gives them, and the checksum of its bytes, FNV-1a 64 in eight lanes.
#ifndef KAVELIN_DIST_CHECKSUM_H
#define KAVELIN_DIST_CHECKSUM_H

#include <cstdint>
#include <string>

struct Identity {
    uint64_t bytes = 0;
    uint64_t checksum = 0;
    int64_t sec = 0;
    long nsec = 0;
    uint64_t inode = 0;
};

// The file's size, modification time and inode in `id` (not its checksum); false when it
// cannot be looked at.
bool identity_of(const std::string &name, Identity &id);

// The size and checksum of a file's bytes; false when it cannot be read.
bool file_checksum(const std::string &path, uint64_t &bytes, uint64_t &checksum);

#endif  // KAVELIN_DIST_CHECKSUM_H
