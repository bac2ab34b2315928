// The LAZ codec: LAS point records compressed as the LASzip record of a file
// describes them, and back, byte for byte.
//
// Layout of the module (Kavelin/las/laz/, the static library kavelin_laz,
// which uses only the standard library): at the bottom the arithmetic coder
// (arithmetic_encoder, arithmetic_decoder), its adaptive models
// (adaptive_models: the bit model and the symbol model) and the integer
// compressor (integer_codec); above them one file per compressed item
// (item_point10, item_gpstime11, item_rgb12, item_byte: versions 1 and 2;
// item_point14, item_rgb14, item_rgbnir14, item_byte14: version 3); then the
// chunk compressors that chain the items (pointwise_chunk: compressors 1 and
// 2, layered_chunk: compressor 3); the LASzip record (laszip_record), the
// chunk table (chunk_table), the byte sources (byte_sources), the sequential
// reader (point_reader) and the file-level convenience (laz_file). Only this
// header is public.
//
// Entry points, in their order of use:
//  1. Reading. read_las_layout() reads a LAS or LAZ file's header fields the
//     codec needs; find_laszip_record() finds and parses the LASzip record
//     (parse_laszip_record() does it for a record's bytes) and
//     check_laszip_record() checks it against the point format and record
//     length. locate_chunks() gives each chunk's place, byte count, point
//     count and first point, from the chunk table, or, where the table is
//     missing or damaged and the chunks have a fixed size, by decoding chunk
//     after chunk. decode_chunk() then decodes one chunk, from its bytes, into
//     the caller's buffer of records: any chunk, on any thread, in any order.
//     PointReader reads the records one block after another instead
//     (compressor 1 has no chunks, so it is read this way).
//  2. Writing. make_laszip_record() makes the record for a point format and
//     record length (compressor 2 with version 2 items for formats 0 to 3,
//     compressor 3 with version 3 items for 6 to 8, chunks of 50,000 points);
//     laszip_vlr_bytes() gives the VLR that holds it (laszip_record_bytes()
//     its payload alone). encode_chunk() encodes a run of records into one
//     chunk's bytes, on any thread. A file is the LAS header (the point
//     format with bit 7 set, one VLR more, the offset to the point data moved
//     by the VLR's size), the VLRs with the LASzip record after the others,
//     the 8 bytes that hold the chunk table's offset in the file (64 bits,
//     little-endian), the chunks in order, then chunk_table_bytes() of their
//     byte and point counts, then the extended VLRs of LAS 1.4, whose offset
//     in the header is then past the chunk table.
//  3. Whole files, for tests and tools: decompress_las() and compress_las().
//
// Failures come back as a Status, never as an exception, a crash or a read
// outside a buffer: its message() says what is wrong in a user's words, so
// that a caller prints "<file>: <message>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace laz {

// ---- Outcome --------------------------------------------------------------------

class Status {
  public:
    Status() = default;  // success
    static Status failure(std::string message) {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        return s;
    }
    bool ok() const {
        return !failed_;
    }
    const std::string &message() const {
        return message_;
    }

  private:
    bool failed_ = false;
    std::string message_;
};

// ---- The LASzip record ------------------------------------------------------------

constexpr const char *kLaszipUserId = "laszip encoded";
constexpr uint16_t kLaszipRecordId = 22204;
constexpr uint32_t kDefaultChunkSize = 50000;
// The chunk size of files whose chunks each have their own point count
// (held in the chunk table).
constexpr uint32_t kVariableChunkSize = 0xFFFFFFFFu;

enum ItemType : uint16_t {
    kByte = 0,
    kPoint10 = 6,
    kGpsTime11 = 7,
    kRgb12 = 8,
    kPoint14 = 10,
    kRgb14 = 11,
    kRgbNir14 = 12,
    kByte14 = 14,
};

struct Item {
    uint16_t type = 0;
    uint16_t size = 0;
    uint16_t version = 0;
};

enum Compressor : uint16_t {
    kPointwise = 1,         // one stream for all points
    kPointwiseChunked = 2,  // point-wise, in chunks
    kLayeredChunked = 3,    // layered, in chunks
};

struct LaszipRecord {
    uint16_t compressor = 0;
    uint16_t coder = 0;  // 0: arithmetic, the only one
    uint8_t version_major = 0;
    uint8_t version_minor = 0;
    uint16_t version_revision = 0;
    uint32_t options = 0;
    uint32_t chunk_size = 0;
    int64_t special_evlr_count = -1;
    int64_t special_evlr_offset = -1;
    std::vector<Item> items;

    // The sum of the items' sizes: the length of a record.
    size_t record_length() const;
    bool variable_chunks() const {
        return chunk_size == kVariableChunkSize;
    }
};

// Parses a LASzip record's bytes (the VLR's payload). Refuses a record too
// short for its items, an unknown compressor or coder, an unknown item type
// or version, each named by its value.
Status parse_laszip_record(const uint8_t *data, size_t size, LaszipRecord &out);
// Checks the items against the point format (0 to 10, without the
// compression bits) and the record length of the file's header.
Status check_laszip_record(const LaszipRecord &record, unsigned point_format,
                           unsigned record_length);
// The record that writers make now for the point format (0 to 3 or 6 to 8)
// and record length (extra bytes past the format's own fields as BYTE or
// BYTE14).
Status make_laszip_record(unsigned point_format, unsigned record_length, LaszipRecord &out);
std::vector<uint8_t> laszip_record_bytes(const LaszipRecord &record);
// The whole VLR, as a LAZ file holds it: the 54-byte VLR header (user ID
// kLaszipUserId, record ID kLaszipRecordId, the payload's length, a
// description) and then laszip_record_bytes().
std::vector<uint8_t> laszip_vlr_bytes(const LaszipRecord &record);

// ---- Bytes to read --------------------------------------------------------------------

// Bytes read at an offset. read_at() may be called from several threads at
// once; it fails (with a message) when the bytes are not all there.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    virtual Status read_at(uint64_t offset, uint8_t *out, size_t count) const = 0;
};

// The bytes of a buffer the caller keeps.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override {
        return size_;
    }
    Status read_at(uint64_t offset, uint8_t *out, size_t count) const override;

  private:
    const uint8_t *data_;
    size_t size_;
};

// The bytes of a file, read with pread.
class FileSource final : public ByteSource {
  public:
    ~FileSource() override;
    // Opens the file for reading; the message names it.
    static Status open(const std::string &path, std::unique_ptr<FileSource> &out);
    uint64_t size() const override {
        return size_;
    }
    Status read_at(uint64_t offset, uint8_t *out, size_t count) const override;

  private:
    FileSource() = default;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// ---- The LAS header fields the codec needs --------------------------------------------

struct LasLayout {
    unsigned version_minor = 0;
    unsigned header_size = 0;
    uint64_t point_data_offset = 0;
    uint32_t vlr_count = 0;
    unsigned point_format = 0;  // without the compression bits
    bool compressed = false;    // bit 7 (or 6) of the stored point format
    unsigned record_length = 0;
    uint64_t point_count = 0;  // the 64-bit count in LAS 1.4, else the legacy one
    uint64_t evlr_offset = 0;  // LAS 1.4: where the extended VLRs start (0: none)
    uint32_t evlr_count = 0;
};

Status read_las_layout(const ByteSource &source, LasLayout &out);
// Finds the LASzip record among the file's VLRs and parses it.
Status find_laszip_record(const ByteSource &source, const LasLayout &layout, LaszipRecord &out);

// ---- Chunks ----------------------------------------------------------------------------

struct ChunkEntry {
    uint64_t offset = 0;      // of the chunk's first byte in the file
    uint64_t byte_count = 0;  // of the chunk
    uint64_t point_count = 0;
    uint64_t first_point = 0;  // the index of its first record in the file
};

struct ChunkTable {
    std::vector<ChunkEntry> chunks;
    // Whether the chunks were found by decoding, the table being missing or
    // damaged.
    bool recovered = false;
};

// The chunks of a file's point data, which start at point_data_offset and
// hold point_count records. Compressor 1 gives one chunk of all the points.
// Refuses a table that points outside the file or whose byte or point
// counts do not add up, unless the chunks have a fixed size: then it finds
// them by decoding each in turn.
Status locate_chunks(const ByteSource &source, const LaszipRecord &record,
                     uint64_t point_data_offset, uint64_t point_count, ChunkTable &out);

// Decodes a chunk of point_count records from its bytes into records
// (point_count times record.record_length() bytes). Refuses bytes that run
// out before the last record, and a chunk that holds more or fewer records
// than point_count.
Status decode_chunk(const LaszipRecord &record, const uint8_t *chunk, size_t chunk_size,
                    uint64_t point_count, uint8_t *records);

// Encodes point_count records (point_count times record.record_length()
// bytes, at least one record) as one chunk, appended to out.
Status encode_chunk(const LaszipRecord &record, const uint8_t *records, uint64_t point_count,
                    std::vector<uint8_t> &out);

// The chunk table of the chunks written (their byte counts, and their point
// counts when the record's chunks have a variable size).
std::vector<uint8_t> chunk_table_bytes(const LaszipRecord &record,
                                       const std::vector<ChunkEntry> &chunks);

// ---- Sequential reading ------------------------------------------------------------------

// Reads a file's records in order, a block at a time, holding one chunk's
// bytes at most (for compressor 1, a window of the stream).
class PointReader {
  public:
    PointReader();
    ~PointReader();
    PointReader(const PointReader &) = delete;
    PointReader &operator=(const PointReader &) = delete;

    Status open(const ByteSource &source, const LaszipRecord &record, uint64_t point_data_offset,
                uint64_t point_count);
    // Reads the next count records (count at most what is left) into out.
    Status read(uint8_t *out, uint64_t count);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Whole files ---------------------------------------------------------------------------

struct CompressOptions {
    uint32_t chunk_size = kDefaultChunkSize;
    // When not empty: chunks of these point counts (summing to the file's),
    // written with the variable chunk size.
    std::vector<uint64_t> variable_chunks;
};

// A LAZ file's LAS twin: the header with the compression bits cleared and
// the LASzip record left out, the other VLRs, the records, the extended VLRs.
Status decompress_las(const ByteSource &laz, std::vector<uint8_t> &las);
// A LAS file compressed: the header with the compression bit set and the
// LASzip record added after the other VLRs, the chunks, the chunk table,
// then the extended VLRs.
Status compress_las(const uint8_t *las, size_t size, std::vector<uint8_t> &laz,
                    const CompressOptions &options = {});

}  // namespace laz
