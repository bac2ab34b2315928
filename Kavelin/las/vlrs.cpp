// Following the extended variable length records of a LAS 1.4 file.
#include "las/vlrs.h"

#include <cinttypes>

bool find_extended_vlrs(FILE *fp, uint64_t file_size, uint64_t start, uint32_t count,
                        ExtendedVlrs *found, std::string *why) {
    char text[160];
    uint64_t at = start;
    for (uint32_t n = 0; n < count; ++n) {
        LASExtendedVLRHeader v;
        if (at > file_size || file_size - at < sizeof v || !read_file_at(fp, at, &v, sizeof v)) {
            snprintf(text, sizeof text,
                     "extended VLR %" PRIu32 " of %" PRIu32 " would start at byte %" PRIu64
                     ", and the file is %" PRIu64 " bytes long",
                     n + 1, count, at, file_size);
            *why = text;
            return false;
        }
        at += sizeof v;
        if (v.RecordLengthAfterHeader > file_size - at) {
            snprintf(text, sizeof text,
                     "extended VLR %" PRIu32 " of %" PRIu32 " at byte %" PRIu64 " holds %" PRIu64
                     " bytes, past the end of the file (%" PRIu64 " bytes)",
                     n + 1, count, at - sizeof v, v.RecordLengthAfterHeader, file_size);
            *why = text;
            return false;
        }
        at += v.RecordLengthAfterHeader;
    }
    found->start = start;
    found->count = count;
    found->bytes = at - start;
    return true;
}
