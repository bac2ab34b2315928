// The variable length records of a LAS file: following the extended ones
// of a LAS 1.4 file, which lie after its point data.
#ifndef KAVELIN_LAS_VLRS_H
#define KAVELIN_LAS_VLRS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "las/las_header.h"

// The extended variable length records of a LAS 1.4 file: where the first
// starts, how many there are and how many bytes they take together.
struct ExtendedVlrs {
    uint64_t start = 0;
    uint32_t count = 0;
    uint64_t bytes = 0;
};
// Follows the extended VLRs from `start` through `count` headers in a file of
// `file_size` bytes. False, with the reason in *why, when one of them does
// not lie wholly inside the file.
bool find_extended_vlrs(FILE *fp, uint64_t file_size, uint64_t start, uint32_t count,
                        ExtendedVlrs *found, std::string *why);

#endif  // KAVELIN_LAS_VLRS_H
