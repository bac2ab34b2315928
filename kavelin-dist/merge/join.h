// Joining the parts' files of one output (join.cpp): a final tile from the
// parts' files of it (the merge), or the overview from the parts' shares of
// it (the commit).
#ifndef KAVELIN_DIST_JOIN_H
#define KAVELIN_DIST_JOIN_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Kavelin.h"
#include "base/base.h"
#include "tasks/plan.h"

// A part's file of one output.
struct PartFile {
    std::string path;
    int fd = -1;
    LAS14Header header{};  // as many bytes as the layout's header
    off_t size = 0;
    uint64_t records_end = 0;     // where its point records end
    uint64_t extended_bytes = 0;  // of its extended VLRs, after the records (LAS 1.4)
};

// The parts' files of one output in list order, and the final header of
// their join: the last input's, with the counts, counts by return and extent
// combined from the parts' headers, as a single pass over the records keeps
// them, and the layout fields of the first part's file. The files are closed
// with it.
struct JoinedFile {
    std::vector<PartFile> parts;
    LAS14Header header{};
    TileCount records = 0;
    LasLayout layout;
    JoinedFile() = default;
    ~JoinedFile();
    JoinedFile(const JoinedFile &) = delete;
    JoinedFile &operator=(const JoinedFile &) = delete;
};

// Opens the parts' files `paths` (in list order) and makes the header of
// their join under `last`, in the inputs' `layout`. Fails when a file cannot
// be read, does not hold the records its header gives, or the join would
// pass what a file of the layout can count (`final_name` names the output).
RunStatus read_part_files(const std::vector<std::string> &paths, const LAS14Header &last,
                          const LasLayout &layout, const std::string &final_name,
                          JoinedFile &joined);
// Writes the join to `fd` from its start: the final header, the rest of the
// first part's bytes before its point data, every part's records, and in
// LAS 1.4 the extended VLRs that the first part's file carries after its
// records (those of the input that created the output). False on a failure,
// with errno telling why where the system said.
bool write_joined(const JoinedFile &joined, int fd);
// Writes the join to `fd` as a LAZ file of the LASzip record `record`, as the
// single run writes a LAZ tile: the final header with the compression bit,
// one VLR more and the offset to the point data to match, the rest of the
// first part's bytes before its point data with the LASzip VLR after the
// other VLRs, the 8 bytes of the chunk table's offset, every part's records
// in list order cut into chunks of the record's chunk size across the parts'
// ends, the chunk table, and in LAS 1.4 the extended VLRs. False on a
// failure, with errno telling why where the system said.
bool write_joined_compressed(const JoinedFile &joined, int fd, const laz::LaszipRecord &record);

// The header of the list's last input, as its part read it (the last part
// keeps it in its folder of the work folder `work`), in the inputs' `layout`:
// every join is made under it.
RunStatus read_last_header(const std::string &work, const DistPlan &plan, const LasLayout &layout,
                           LAS14Header &last);

#endif  // KAVELIN_DIST_JOIN_H
