// A LAZ input opened for the distribution, and the bytes that the tiles and
// the overview an input creates start with.
//
// A LAZ input's LASzip record is checked again against its header, then its
// chunks are found (the chunk table, or chunk after chunk where the table
// is missing or damaged and the chunks have a fixed size) and decoded on the
// helpers, a chunk a block (InputReader::start_chunks); a file without
// chunks, or whose chunks are too large for a block, is decoded in order on
// the record loop's thread (InputReader::start_sequential).
//
// A tile or overview file starts with the bytes of the input that creates
// it up to its point data: a LAS input's, as they are; a LAZ input's without
// its LASzip record (its LAS twin's); and, for a LAZ tile or overview, with
// the LASzip record of the tiles after the other VLRs.
#ifndef KAVELIN_LAZ_INPUT_H
#define KAVELIN_LAZ_INPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "distribution/input_reader.h"
#include "las/las.h"

// The LAZ input in hand: its bytes, its LASzip record and its chunks, and
// the reader of a file decoded in order.
struct LazInput {
    std::unique_ptr<laz::FileSource> source;
    laz::LaszipRecord record;
    laz::ChunkTable table;
    laz::PointReader sequential;
    bool by_chunks = false;  // its chunks are decoded on the helpers
};

// Opens the LAZ input `name`, whose header (its point format without the
// compression bits) is `header`, for its records. Fails naming the file and
// the fault: a LASzip record that no longer matches the header, a chunk
// table that points outside the file or whose counts do not add up.
RunStatus open_laz_input(const std::string &name, const LAS14Header &header,
                         std::unique_ptr<LazInput> &out);
// Starts `reader` on the opened LAZ input, `declared` records located with `job`.
void start_laz_reading(InputReader &reader, LazInput &input, uint64_t declared,
                       const LocateJob &job);

// The bytes the tiles and the overview that input `name` (open as `in`,
// with the header `h`; `compressed`: a LAZ input) creates start with, in
// `region`, for tiles of the LASzip record `tiles` (null: LAS tiles). Left
// empty for a LAS input and LAS tiles: those bytes are copied from the
// input as they are needed.
RunStatus output_region(FILE *in, const std::string &name, const LAS12Header &h, bool compressed,
                        const laz::LaszipRecord *tiles, std::vector<unsigned char> &region);

#endif  // KAVELIN_LAZ_INPUT_H
