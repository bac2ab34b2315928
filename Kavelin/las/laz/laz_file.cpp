// The file-level convenience: the LAS header fields the codec needs, the
// LASzip record among the VLRs, and whole files compressed and decompressed.
#include <cstring>
#include <string>

#include "laz.h"
#include "laz_messages.h"
#include "record_bytes.h"

namespace laz {
namespace {

constexpr size_t kVlrHeader = 54;

std::string count(uint64_t n) {
    return std::to_string(n);
}

// A VLR's place: its first byte and its payload's length.
struct VlrPlace {
    uint64_t offset;
    uint32_t length;
    bool laszip;
};

Status list_vlrs(const ByteSource &source, const LasLayout &layout, std::vector<VlrPlace> &out) {
    uint64_t at = layout.header_size;
    for (uint32_t k = 0; k < layout.vlr_count; ++k) {
        uint8_t h[kVlrHeader];
        if (at + kVlrHeader > layout.point_data_offset)
            return Status::failure("VLR " + count(k + 1) + " of " + count(layout.vlr_count) +
                                   " runs into the point data");
        if (Status s = source.read_at(at, h, kVlrHeader); !s.ok()) return s;
        const uint32_t length = load_u16(h + 20);
        const bool laszip =
            std::strncmp(reinterpret_cast<const char *>(h + 2), kLaszipUserId, 16) == 0 &&
            load_u16(h + 18) == kLaszipRecordId;
        if (at + kVlrHeader + length > layout.point_data_offset)
            return Status::failure("VLR " + count(k + 1) + " of " + count(layout.vlr_count) +
                                   " runs into the point data");
        out.push_back({at, length, laszip});
        at += kVlrHeader + length;
    }
    return {};
}

}  // namespace

Status read_las_layout(const ByteSource &source, LasLayout &out) {
    uint8_t h[375] = {};
    if (source.size() < 227) return Status::failure("the file is too short for a LAS header");
    const size_t n = source.size() < sizeof h ? static_cast<size_t>(source.size()) : sizeof h;
    if (Status s = source.read_at(0, h, n); !s.ok()) return s;
    if (std::memcmp(h, "LASF", 4) != 0) return Status::failure("the file does not start with LASF");
    LasLayout l;
    l.version_minor = h[25];
    l.header_size = load_u16(h + 94);
    l.point_data_offset = load_u32(h + 96);
    l.vlr_count = load_u32(h + 100);
    l.compressed = (h[104] & 0xC0) != 0;
    l.point_format = h[104] & 0x3F;
    l.record_length = load_u16(h + 105);
    l.point_count = load_u32(h + 107);
    const size_t needed = l.version_minor >= 4 ? 375 : 227;
    if (l.header_size < needed || n < needed)
        return Status::failure("the header holds " + count(l.header_size) +
                               " bytes, fewer than the " + count(needed) + " of LAS 1." +
                               count(l.version_minor));
    if (l.version_minor >= 4) {
        l.evlr_offset = load_u64(h + 235);
        l.evlr_count = load_u32(h + 243);
        const uint64_t count64 = load_u64(h + 247);
        if (count64 != 0 || l.point_count == 0) l.point_count = count64;
    }
    if (l.point_data_offset < l.header_size || l.point_data_offset > source.size())
        return Status::failure("the point data's offset (" + count(l.point_data_offset) +
                               ") lies outside the file's " + count(source.size()) + " bytes");
    out = l;
    return {};
}

Status find_laszip_record(const ByteSource &source, const LasLayout &layout, LaszipRecord &out) {
    std::vector<VlrPlace> vlrs;
    if (Status s = list_vlrs(source, layout, vlrs); !s.ok()) return s;
    for (const VlrPlace &v : vlrs) {
        if (!v.laszip) continue;
        std::vector<uint8_t> payload(v.length);
        if (Status s = source.read_at(v.offset + kVlrHeader, payload.data(), v.length); !s.ok())
            return s;
        return parse_laszip_record(payload.data(), payload.size(), out);
    }
    return Status::failure("the file has no LASzip record");
}

Status decompress_las(const ByteSource &laz, std::vector<uint8_t> &las) {
    return without_exceptions([&]() -> Status {
        LasLayout l;
        LaszipRecord record;
        std::vector<VlrPlace> vlrs;
        if (Status s = read_las_layout(laz, l); !s.ok()) return s;
        if (Status s = find_laszip_record(laz, l, record); !s.ok()) return s;
        if (Status s = check_laszip_record(record, l.point_format, l.record_length); !s.ok())
            return s;
        if (Status s = list_vlrs(laz, l, vlrs); !s.ok()) return s;
        // The header and VLRs but the LASzip record, then the bytes up to the points.
        std::vector<uint8_t> head(static_cast<size_t>(l.point_data_offset));
        if (Status s = laz.read_at(0, head.data(), head.size()); !s.ok()) return s;
        las.assign(head.begin(), head.begin() + l.header_size);
        uint64_t removed = 0;
        for (const VlrPlace &v : vlrs) {
            if (v.laszip) {
                removed += kVlrHeader + v.length;
                continue;
            }
            las.insert(las.end(), head.begin() + v.offset,
                       head.begin() + v.offset + kVlrHeader + v.length);
        }
        const uint64_t vlr_end =
            vlrs.empty() ? l.header_size : vlrs.back().offset + kVlrHeader + vlrs.back().length;
        las.insert(las.end(), head.begin() + vlr_end, head.end());
        las[104] = static_cast<uint8_t>(l.point_format);
        store_u32(las.data() + 96, static_cast<uint32_t>(l.point_data_offset - removed));
        store_u32(las.data() + 100, l.vlr_count - (removed != 0 ? 1 : 0));
        // The records.
        const size_t start = las.size();
        las.resize(start + static_cast<size_t>(l.point_count) * l.record_length);
        PointReader reader;
        if (Status s = reader.open(laz, record, l.point_data_offset, l.point_count); !s.ok())
            return s;
        if (Status s = reader.read(las.data() + start, l.point_count); !s.ok()) return s;
        // The extended VLRs, after the records.
        if (l.version_minor >= 4 && l.evlr_count != 0 && l.evlr_offset != 0) {
            if (l.evlr_offset > laz.size())
                return Status::failure("the extended VLRs' offset lies past the file's end");
            std::vector<uint8_t> tail(static_cast<size_t>(laz.size() - l.evlr_offset));
            if (Status s = laz.read_at(l.evlr_offset, tail.data(), tail.size()); !s.ok()) return s;
            store_u64(las.data() + 235, las.size());
            las.insert(las.end(), tail.begin(), tail.end());
        }
        return {};
    });
}

namespace {

// The chunks of a file's records, encoded one after another.
Status encode_chunks(const LaszipRecord &record, const uint8_t *records, uint64_t points,
                     const CompressOptions &options, std::vector<uint8_t> &out,
                     std::vector<ChunkEntry> &chunks) {
    const size_t length = record.record_length();
    uint64_t first = 0;
    for (size_t k = 0; first < points; ++k) {
        uint64_t n = points - first < record.chunk_size ? points - first : record.chunk_size;
        if (!options.variable_chunks.empty()) {
            if (k >= options.variable_chunks.size() || options.variable_chunks[k] == 0 ||
                options.variable_chunks[k] > points - first)
                return Status::failure("the chunks' point counts do not add up to the file's");
            n = options.variable_chunks[k];
        }
        const size_t before = out.size();
        if (Status s = encode_chunk(record, records + first * length, n, out); !s.ok()) return s;
        chunks.push_back({before, out.size() - before, n, first});
        first += n;
    }
    return {};
}

}  // namespace

Status compress_las(const uint8_t *las, size_t size, std::vector<uint8_t> &laz,
                    const CompressOptions &options) {
    return without_exceptions([&]() -> Status {
        MemorySource source(las, size);
        LasLayout l;
        std::vector<VlrPlace> vlrs;
        if (Status s = read_las_layout(source, l); !s.ok()) return s;
        if (l.compressed) return Status::failure("the file is compressed already");
        if (Status s = list_vlrs(source, l, vlrs); !s.ok()) return s;
        LaszipRecord record;
        if (Status s = make_laszip_record(l.point_format, l.record_length, record); !s.ok())
            return s;
        if (options.chunk_size != 0) record.chunk_size = options.chunk_size;
        if (!options.variable_chunks.empty()) record.chunk_size = kVariableChunkSize;
        const uint64_t records_end = l.point_data_offset + l.point_count * l.record_length;
        if (records_end > size)
            return Status::failure("the file ends before its " + count(l.point_count) + " records");
        // The header and VLRs, the LASzip record after them, the bytes up to the points.
        const uint64_t vlr_end =
            vlrs.empty() ? l.header_size : vlrs.back().offset + kVlrHeader + vlrs.back().length;
        const std::vector<uint8_t> vlr = laszip_vlr_bytes(record);
        laz.assign(las, las + vlr_end);
        laz.insert(laz.end(), vlr.begin(), vlr.end());
        laz.insert(laz.end(), las + vlr_end, las + l.point_data_offset);
        laz[104] = static_cast<uint8_t>(l.point_format | 0x80);
        store_u32(laz.data() + 96, static_cast<uint32_t>(laz.size()));
        store_u32(laz.data() + 100, l.vlr_count + 1);
        // The chunk table's offset, the chunks, the table.
        const size_t offset_at = laz.size();
        laz.resize(laz.size() + 8);
        std::vector<ChunkEntry> chunks;
        if (Status s = encode_chunks(record, las + l.point_data_offset, l.point_count, options, laz,
                                     chunks);
            !s.ok())
            return s;
        store_u64(laz.data() + offset_at, laz.size());
        const std::vector<uint8_t> table = chunk_table_bytes(record, chunks);
        laz.insert(laz.end(), table.begin(), table.end());
        if (l.version_minor >= 4 && l.evlr_count != 0 && l.evlr_offset >= records_end &&
            l.evlr_offset <= size) {
            store_u64(laz.data() + 235, laz.size());
            laz.insert(laz.end(), las + l.evlr_offset, las + size);
        }
        return {};
    });
}

}  // namespace laz
