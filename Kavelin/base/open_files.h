// The files a process may hold open at once: an input's span of tiles is
// open while the input is distributed, and with -x a span may hold more tiles
// than the limit a process starts with.
#ifndef KAVELIN_OPEN_FILES_H
#define KAVELIN_OPEN_FILES_H

#include <cstdint>

// Lets the process hold `files` more open files besides those it holds for
// its own ends (standard streams, the lock, the inputs, the index): raises
// its soft limit of open files toward that, as far as its hard limit allows;
// a limit already as high stays as it is. A limit that cannot be raised far
// enough leaves the run to meet it, as the failure to create a tile file.
void allow_open_files(uint64_t files);

#endif  // KAVELIN_OPEN_FILES_H
