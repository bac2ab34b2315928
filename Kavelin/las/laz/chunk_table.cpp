// The chunk table: read (fixed and variable chunk sizes, its offset at the
// start of the point data or, when that is -1, at the file's end), written,
// and, where it is missing or damaged and the chunks have a fixed size, made
// anew by decoding chunk after chunk.
#include <string>

#include "integer_codec.h"
#include "laszip_items.h"
#include "layered_chunk.h"
#include "laz.h"
#include "laz_messages.h"
#include "pointwise_chunk.h"
#include "record_bytes.h"
#include "source_feed.h"

namespace laz {
namespace {

std::string count(uint64_t n) {
    return std::to_string(n);
}

// Where the chunk table starts, from the 8 bytes before the first chunk.
Status table_offset(const ByteSource &source, uint64_t data_offset, uint64_t &offset) {
    uint8_t b[8];
    if (Status s = source.read_at(data_offset, b, 8); !s.ok()) return s;
    int64_t t = static_cast<int64_t>(load_u64(b));
    if (t == -1) {
        if (source.size() < 8) return Status::failure("the file is too short for a chunk table");
        if (Status s = source.read_at(source.size() - 8, b, 8); !s.ok()) return s;
        t = static_cast<int64_t>(load_u64(b));
    }
    if (t < static_cast<int64_t>(data_offset + 8) || static_cast<uint64_t>(t) + 8 > source.size())
        return Status::failure("the chunk table's offset (" + std::to_string(t) +
                               ") points outside the file (" + count(source.size()) + " bytes)");
    offset = static_cast<uint64_t>(t);
    return {};
}

// Decodes the table's entries: byte counts, and point counts when variable.
Status read_entries(const ByteSource &source, uint64_t data_offset, uint64_t offset,
                    size_t record_length, bool variable, uint64_t point_count,
                    std::vector<ChunkEntry> &chunks) {
    uint8_t b[8];
    if (Status s = source.read_at(offset, b, 8); !s.ok()) return s;
    const uint32_t n = load_u32(b + 4);
    if (n > point_count)
        return Status::failure("the chunk table lists " + count(n) + " chunks for " +
                               count(point_count) + " records");
    // Every chunk starts with a record stored whole.
    if (n > (offset - data_offset) / record_length)
        return Status::failure("the chunk table lists " + count(n) + " chunks, more than the " +
                               count(offset - data_offset) + " bytes before it can hold");
    if (n == 0) return Status::failure("the chunk table lists no chunks");
    SourceFeed feed(source, offset + 8, source.size());
    ArithmeticDecoder dec;
    dec.start(nullptr, nullptr, &feed);
    IntegerCodec ic(32, 2, true);
    ChunkEntry last;
    chunks.resize(n);
    for (ChunkEntry &e : chunks) {
        if (variable)
            e.point_count = static_cast<uint32_t>(
                ic.decompress(dec, static_cast<int32_t>(last.point_count), 0));
        e.byte_count =
            static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(last.byte_count), 1));
        last = e;
        if (dec.missing_bytes() != 0) return Status::failure("the chunk table's bytes run out");
    }
    if (!feed.failure().ok()) return feed.failure();
    return {};
}

// Places the chunks and checks that they add up: the byte counts to the
// table's start, the point counts to the file's.
Status place(const LaszipRecord &record, uint64_t data_offset, uint64_t table, uint64_t points,
             std::vector<ChunkEntry> &chunks) {
    uint64_t at = data_offset + 8, first = 0;
    const size_t n = chunks.size();
    for (size_t k = 0; k < n; ++k) {
        ChunkEntry &e = chunks[k];
        if (!record.variable_chunks()) {
            e.point_count = k + 1 < n ? record.chunk_size : points - first;
            if (first + e.point_count > points || e.point_count > record.chunk_size ||
                e.point_count == 0)
                return Status::failure("the chunk table lists " + count(n) + " chunks, not the " +
                                       count((points + record.chunk_size - 1) / record.chunk_size) +
                                       " that chunks of " + count(record.chunk_size) +
                                       " points make of " + count(points));
        } else if (e.point_count == 0) {
            return Status::failure("the chunk table gives chunk " + count(k + 1) + " no points");
        }
        e.offset = at;
        e.first_point = first;
        at += e.byte_count;
        first += e.point_count;
        if (at > table)
            return Status::failure("the chunk table's byte counts run past its own start (byte " +
                                   count(table) + ") at chunk " + count(k + 1));
    }
    if (first != points)
        return Status::failure("the chunk table's point counts add up to " + count(first) +
                               ", not the header's " + count(points));
    if (!record.variable_chunks() && at != table)
        return Status::failure("the chunk table's byte counts add up to " +
                               count(at - data_offset - 8) + ", not the " +
                               count(table - data_offset - 8) + " bytes of the chunks");
    return {};
}

// The end of a point-wise chunk of n records at offset, found by decoding it.
Status pointwise_end(const ByteSource &source, const LaszipRecord &record, uint64_t offset,
                     uint64_t n, uint64_t &end) {
    const size_t length = record.record_length();
    std::vector<uint8_t> rec(length);
    if (Status s = source.read_at(offset, rec.data(), length); !s.ok()) return s;
    PointwiseChunkDecoder decoder(record);
    decoder.first(rec.data());
    SourceFeed feed(source, offset + length, source.size());
    ArithmeticDecoder &dec = decoder.coder();
    dec.start(nullptr, nullptr, &feed);
    for (uint64_t k = 1; k < n && dec.missing_bytes() == 0; ++k) decoder.decode(rec.data());
    if (dec.missing_bytes() != 0)
        return Status::failure("its bytes run out before its " + count(n) + " records end");
    end = feed.offset_of(dec.position());
    return {};
}

// The chunks of a fixed chunk size, one after the other from the first.
Status scan_chunks(const ByteSource &source, const LaszipRecord &record, uint64_t data_offset,
                   uint64_t points, std::vector<ChunkEntry> &chunks) {
    chunks.clear();
    uint64_t at = data_offset + 8;
    for (uint64_t first = 0; first < points;) {
        ChunkEntry e;
        e.offset = at;
        e.first_point = first;
        e.point_count = points - first < record.chunk_size ? points - first : record.chunk_size;
        const std::string which = "chunk " + count(chunks.size() + 1) + " at byte " + count(at);
        uint64_t end = at;
        if (record.compressor == kLayeredChunked) {
            std::vector<uint8_t> header(layered_header_size(record));
            if (Status s = source.read_at(at, header.data(), header.size()); !s.ok())
                return Status::failure(which + ": " + s.message());
            uint64_t n, size;
            read_layered_header(record, header.data(), n, size);
            if (n != e.point_count)
                return Status::failure(which + " holds " + count(n) + " records, not " +
                                       count(e.point_count));
            end = at + size;
        } else if (Status s = pointwise_end(source, record, at, e.point_count, end); !s.ok()) {
            return Status::failure(which + ": " + s.message());
        }
        if (end > source.size()) return Status::failure(which + " runs past the file's end");
        e.byte_count = end - at;
        chunks.push_back(e);
        at = end;
        first += e.point_count;
    }
    return {};
}

}  // namespace

Status locate_chunks(const ByteSource &source, const LaszipRecord &record,
                     uint64_t point_data_offset, uint64_t point_count, ChunkTable &out) {
    return without_exceptions([&]() -> Status {
        out = {};
        if (Status s = check_record_items(record); !s.ok()) return s;
        if (point_data_offset > source.size())
            return Status::failure("the point data's offset (" + count(point_data_offset) +
                                   ") lies past the file's end (" + count(source.size()) +
                                   " bytes)");
        if (point_count == 0) return {};
        if (record.compressor == kPointwise) {
            out.chunks.push_back(
                {point_data_offset, source.size() - point_data_offset, point_count, 0});
            return {};
        }
        uint64_t table = 0;
        Status s = table_offset(source, point_data_offset, table);
        if (s.ok())
            s = read_entries(source, point_data_offset, table, record.record_length(),
                             record.variable_chunks(), point_count, out.chunks);
        if (s.ok()) s = place(record, point_data_offset, table, point_count, out.chunks);
        if (s.ok()) return s;
        if (record.variable_chunks()) {
            out.chunks.clear();
            return s;
        }
        out.recovered = true;
        if (Status scan = scan_chunks(source, record, point_data_offset, point_count, out.chunks);
            !scan.ok()) {
            out.chunks.clear();
            return Status::failure(s.message() + "; read chunk after chunk instead, " +
                                   scan.message());
        }
        return {};
    });
}

std::vector<uint8_t> chunk_table_bytes(const LaszipRecord &record,
                                       const std::vector<ChunkEntry> &chunks) {
    std::vector<uint8_t> out(8);
    store_u32(out.data(), 0);
    store_u32(out.data() + 4, static_cast<uint32_t>(chunks.size()));
    ArithmeticEncoder enc(out);
    IntegerCodec ic(32, 2, false);
    ChunkEntry last;
    for (const ChunkEntry &e : chunks) {
        if (record.variable_chunks())
            ic.compress(enc, static_cast<int32_t>(last.point_count),
                        static_cast<int32_t>(e.point_count), 0);
        ic.compress(enc, static_cast<int32_t>(last.byte_count), static_cast<int32_t>(e.byte_count),
                    1);
        last = e;
    }
    enc.done();
    return out;
}

}  // namespace laz
