// The point records of a LAZ file written in sequence: records appended in
// order become chunks of the LASzip record's chunk size, each encoded as it
// fills; the records of the chunk not yet full wait in the file after the
// last chunk, uncompressed, so that a file may be closed and taken up again
// between its writes without holding them in memory. Its end encodes them as
// the last chunk and writes the chunk table and its offset.
//
// The file is written by positioned writes at the places the sequence keeps
// (not through a stream in append mode): the 8 bytes of the chunk table's
// offset at the start of the point data, the chunks, then the records in
// wait. The sequence is a value: whoever writes the file holds it from one
// write to the next.
#ifndef KAVELIN_LAZ_SEQUENCE_H
#define KAVELIN_LAZ_SEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "las/laz/laz.h"

struct LazSequence {
    uint64_t table_pointer = 0;           // where the 8 bytes of the chunk table's offset lie
    uint64_t waiting_at = 0;              // where the records of the chunk not yet full start
    uint64_t waiting = 0;                 // records of the chunk not yet full
    std::vector<laz::ChunkEntry> chunks;  // the chunks written, in order
};

// The sequence of a file whose point data starts at `point_data_offset`,
// where the caller writes the 8 bytes of the table's offset (any value).
LazSequence start_sequence(uint64_t point_data_offset);
// Appends `count` records (of the record's length) to the file `fd`,
// encoding every chunk they fill. 0, or the errno of the write that failed
// (ENOSPC for one that wrote nothing, EINVAL for records the codec refused).
int append_sequence(int fd, const laz::LaszipRecord &record, LazSequence &sequence,
                    const unsigned char *records, uint64_t count);
// Ends the file's point data: the records in wait encoded as the last chunk,
// the chunk table after the chunks, its offset in the 8 bytes, and the file
// cut where the table ends, which *end gives. 0, or the errno of the failure.
int finish_sequence(int fd, const laz::LaszipRecord &record, const LazSequence &sequence,
                    uint64_t *end);

#endif  // KAVELIN_LAZ_SEQUENCE_H
