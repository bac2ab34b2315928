// A chunk's decoding and encoding, by the record's compressor.
#include "laszip_items.h"
#include "layered_chunk.h"
#include "laz.h"
#include "laz_messages.h"
#include "pointwise_chunk.h"

namespace laz {

Status decode_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t chunk_size,
                    uint64_t point_count, uint8_t *records) {
    return without_exceptions([&]() -> Status {
        if (Status s = check_record_items(record); !s.ok()) return s;
        size_t used;
        const Status s =
            record.compressor == kLayeredChunked
                ? decode_layered_chunk(record, chunk, chunk_size, point_count, records, used)
                : decode_pointwise_chunk(record, chunk, chunk_size, point_count, records, used);
        if (!s.ok()) return s;
        // Compressor 1's one stream may be followed by other bytes of the file.
        if (used != chunk_size && record.compressor != kPointwise)
            return Status::failure(chunk_holds_more(point_count, used, chunk_size));
        return {};
    });
}

Status encode_chunk(const LaszipRecord &record, const uint8_t *records, uint64_t point_count,
                    std::vector<uint8_t> &out) {
    return without_exceptions([&]() -> Status {
        if (Status s = check_record_items(record); !s.ok()) return s;
        if (point_count == 0) return Status::failure("a chunk holds at least one record");
        if (point_count > 0xFFFFFFFFu)
            return Status::failure("a chunk holds at most 4294967295 records, not " +
                                   std::to_string(point_count));
        if (record.compressor == kLayeredChunked)
            encode_layered_chunk(record, records, point_count, out);
        else
            encode_pointwise_chunk(record, records, point_count, out);
        return {};
    });
}

}  // namespace laz
