// The checks of LAS 1.3 and 1.4 files, which the survey makes itself in
// the place of the library's check_las when -x lets it take them.
#ifndef KAVELIN_LAS_VERSION_CHECKS_H
#define KAVELIN_LAS_VERSION_CHECKS_H

#include "las/las_layout.h"

// True when the file is a LAS 1.3 or 1.4 file that -x lets the survey check
// itself: a regular file whose name ends in ".las", carrying the signature and
// version 1.3 or 1.4. It prints nothing.
bool is_las13_or_14(const char *filename);
// The survey's checks of a LAS 1.3 or 1.4 file, in the place of check_las:
// its header whole, its header size and point data offset fitting its
// version, an accepted point format (LAS 1.3: 0 to 3; LAS 1.4: 0 to 3 and 6
// to 8; the waveform formats 4, 5, 9 and 10 are refused), records at least as
// long as the format's, in LAS 1.4 the legacy counts following the 64-bit
// counts and the extended VLRs lying after the point data and inside the
// file. Prints the reason and returns false on a refusal; on success the
// inputs' layout is in *layout. A LAZ file (`compressed`) is checked on its
// point format without the compression bits.
bool check_extended_las(const char *filename, LasLayout *layout, bool compressed = false);

#endif  // KAVELIN_LAS_VERSION_CHECKS_H
