// libFuzzer target of the LAZ codec: the bytes of a LAZ file, read as the
// tiler reads one (the header, the LASzip record, the chunks from the chunk
// table or found by decoding, each chunk decoded) and as a whole file; then
// the same bytes past a first byte as one chunk of each layout the codec
// writes. A finding is a crash, a hang, a sanitizer's report or a read
// outside a buffer; failures with a message are what bad bytes should give.
// Run: build-fuzz/bin/kavelin_laz_fuzz -max_total_time=300 CORPUS ../shared/fixtures/laz
#include <cstdint>
#include <vector>

#include "las/laz/laz.h"

namespace {

// Records the target lets a file claim, so that a lying header costs no
// more memory than a real file would.
constexpr uint64_t kMaxRecordBytes = 64u << 20;

void read_as_file(const uint8_t *data, size_t size) {
    laz::MemorySource source(data, size);
    laz::LasLayout layout;
    laz::LaszipRecord record;
    if (!laz::read_las_layout(source, layout).ok()) return;
    if (!laz::find_laszip_record(source, layout, record).ok()) return;
    if (layout.point_count > kMaxRecordBytes / record.record_length()) return;
    laz::ChunkTable table;
    if (laz::locate_chunks(source, record, layout.point_data_offset, layout.point_count, table)
            .ok()) {
        std::vector<uint8_t> chunk, records;
        for (const laz::ChunkEntry &e : table.chunks) {
            chunk.resize(e.byte_count);
            records.resize(e.point_count * record.record_length());
            if (source.read_at(e.offset, chunk.data(), chunk.size()).ok())
                laz::decode_chunk(record, chunk.data(), chunk.size(), e.point_count,
                                  records.data());
        }
    }
    std::vector<uint8_t> las;
    laz::decompress_las(source, las);
}

void read_as_chunk(const uint8_t *data, size_t size) {
    if (size < 2) return;
    static const unsigned kFormats[] = {0, 1, 2, 3, 6, 7, 8};
    const unsigned format = kFormats[data[0] % 7];
    const unsigned extra = (data[0] >> 3) & 3;
    const uint64_t count = 1 + data[1] * 20;
    laz::LaszipRecord record;
    const unsigned lengths[] = {20, 28, 26, 34, 0, 0, 30, 36, 38};
    if (!laz::make_laszip_record(format, lengths[format] + extra, record).ok()) return;
    std::vector<uint8_t> records(count * record.record_length());
    laz::decode_chunk(record, data + 2, size - 2, count, records.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_as_file(data, size);
    read_as_chunk(data, size);
    return 0;
}
