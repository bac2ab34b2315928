// The sequential reader: chunk after chunk (compressors 2 and 3), or the one
// stream of compressor 1, a block of records at a time.
#include <cstring>

#include "laszip_items.h"
#include "laz.h"
#include "laz_messages.h"
#include "pointwise_chunk.h"
#include "source_feed.h"

namespace laz {

struct PointReader::State {
    const ByteSource *source = nullptr;
    LaszipRecord record;
    size_t length = 0;
    uint64_t total = 0;
    uint64_t done = 0;
    // Compressors 2 and 3: the chunks, the next one, the records decoded.
    ChunkTable table;
    size_t next_chunk = 0;
    std::vector<uint8_t> chunk_bytes;
    std::vector<uint8_t> records;
    size_t records_left = 0;
    // Compressor 1: the stream's decoder and its feed.
    std::unique_ptr<PointwiseChunkDecoder> stream;
    std::unique_ptr<SourceFeed> feed;
};

PointReader::PointReader() = default;
PointReader::~PointReader() = default;

Status PointReader::open(const ByteSource &source, const LaszipRecord &record,
                         uint64_t point_data_offset, uint64_t point_count) {
    return without_exceptions([&]() -> Status {
        state_ = std::make_unique<State>();
        State &s = *state_;
        if (Status st = check_record_items(record); !st.ok()) return st;
        s.source = &source;
        s.record = record;
        s.length = record.record_length();
        s.total = point_count;
        if (record.compressor != kPointwise)
            return locate_chunks(source, record, point_data_offset, point_count, s.table);
        if (point_count == 0) return {};
        s.records.resize(s.length);
        if (Status st = source.read_at(point_data_offset, s.records.data(), s.length); !st.ok())
            return st;
        s.stream = std::make_unique<PointwiseChunkDecoder>(record);
        s.stream->first(s.records.data());
        s.records_left = 1;
        s.feed = std::make_unique<SourceFeed>(source, point_data_offset + s.length, source.size());
        s.stream->coder().start(nullptr, nullptr, s.feed.get());
        return {};
    });
}

Status PointReader::read(uint8_t *out, uint64_t count) {
    return without_exceptions([&]() -> Status {
        if (!state_ || state_->source == nullptr) return Status::failure("the reader is not open");
        State &s = *state_;
        if (count > s.total - s.done)
            return Status::failure("only " + std::to_string(s.total - s.done) +
                                   " records are left to read, not " + std::to_string(count));
        while (count > 0) {
            if (s.records_left > 0) {  // records decoded and not yet handed out
                const size_t n =
                    count < s.records_left ? static_cast<size_t>(count) : s.records_left;
                std::memcpy(out, s.records.data() + s.records.size() - s.records_left * s.length,
                            n * s.length);
                s.records_left -= n;
                out += n * s.length;
                count -= n;
                s.done += n;
            } else if (s.stream) {
                for (; count > 0; --count, out += s.length, ++s.done) s.stream->decode(out);
                if (s.stream->coder().missing_bytes() != 0 || !s.feed->failure().ok())
                    return Status::failure(s.feed->failure().ok()
                                               ? "the point data's bytes run out "
                                                 "before its records are decoded"
                                               : s.feed->failure().message());
            } else {
                const ChunkEntry &e = s.table.chunks[s.next_chunk];
                s.chunk_bytes.resize(static_cast<size_t>(e.byte_count));
                if (Status st = s.source->read_at(e.offset, s.chunk_bytes.data(), e.byte_count);
                    !st.ok())
                    return st;
                s.records.resize(static_cast<size_t>(e.point_count) * s.length);
                if (Status st = decode_chunk(s.record, s.chunk_bytes.data(), e.byte_count,
                                             e.point_count, s.records.data());
                    !st.ok())
                    return Status::failure("chunk " + std::to_string(s.next_chunk + 1) + " of " +
                                           std::to_string(s.table.chunks.size()) + ": " +
                                           st.message());
                s.records_left = static_cast<size_t>(e.point_count);
                ++s.next_chunk;
            }
        }
        return {};
    });
}

}  // namespace laz
