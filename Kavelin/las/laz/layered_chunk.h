// The layered chunk compressor (compressor 3): the first record raw, the
// chunk's record count, the byte count of every item's every layer, then the
// layers, each coded by its own arithmetic coder, so that a reader may skip
// the layers it does not need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "laz.h"

namespace laz {

// The bytes before a layered chunk's layers: the first record, the count,
// the layers' byte counts.
size_t layered_header_size(const LaszipRecord &record);
// From those bytes: the chunk's record count and its whole size.
void read_layered_header(const LaszipRecord &record, const uint8_t *header, uint64_t &point_count,
                         uint64_t &size);

Status decode_layered_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t size,
                            uint64_t point_count, uint8_t *records, size_t &used);
void encode_layered_chunk(const LaszipRecord &record, const uint8_t *records, uint64_t point_count,
                          std::vector<uint8_t> &out);

}  // namespace laz
