// The point-wise chunk compressor (compressors 1 and 2): the first record
// raw, then every later record's items, one after the other, through one
// arithmetic coder.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "item_coders.h"
#include "laz.h"

namespace laz {

class PointwiseChunkDecoder {
  public:
    // The record's items must have been checked (check_items).
    explicit PointwiseChunkDecoder(const LaszipRecord &record);
    // Takes the first record, raw.
    void first(const uint8_t *raw);
    // The coder, to be started on the bytes after the first record.
    ArithmeticDecoder &coder() {
        return dec_;
    }
    void decode(uint8_t *out) {
        for (const Part &p : items_) p.item->decode(dec_, out + p.offset);
    }

  private:
    struct Part {
        std::unique_ptr<PointwiseItemDecoder> item;
        size_t offset;
    };
    std::vector<Part> items_;
    ArithmeticDecoder dec_;
};

// Decodes a chunk and tells how many of its bytes the records took.
Status decode_pointwise_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t size,
                              uint64_t point_count, uint8_t *records, size_t &used);
void encode_pointwise_chunk(const LaszipRecord &record, const uint8_t *records,
                            uint64_t point_count, std::vector<uint8_t> &out);

}  // namespace laz
