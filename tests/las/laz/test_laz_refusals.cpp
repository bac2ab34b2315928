// Bad input refused with its message, never a crash, a hang or a read
// outside a buffer: a LASzip record the codec cannot read, items that do not
// match the header, a truncated file, a chunk table that points outside the
// file or whose counts lie, chunks whose bytes run out or that hold more or
// fewer records than claimed, and random bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <random>

#include "las/laz/laz.h"
#include "survey_records.h"

namespace {

using laz_test::Bytes;
using ::testing::HasSubstr;

// A LAZ file and the places its faults are made in.
struct Laz {
    Bytes bytes;
    uint64_t data = 0;   // the point data's offset
    uint64_t table = 0;  // the chunk table's offset
    size_t record = 0;   // the LASzip record's payload
    laz::LaszipRecord laszip;
    std::vector<laz::ChunkEntry> chunks;
};

void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put64(Bytes &b, size_t at, uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// format 1 with chunks of a fixed size, or format 6 with variable ones:
// two chunks, of 50,000 and 10,000 records.
Laz make_laz(uint8_t format, bool variable) {
    Laz l;
    const Bytes las = fixture::las_bytes(laz_test::survey_file(format, 60000, 0, 13));
    laz::CompressOptions options;
    if (variable) options.variable_chunks = {50000, 10000};
    EXPECT_TRUE(laz::compress_las(las.data(), las.size(), l.bytes, options).ok());
    laz::MemorySource source(l.bytes.data(), l.bytes.size());
    laz::LasLayout layout;
    laz::ChunkTable table;
    EXPECT_TRUE(laz::read_las_layout(source, layout).ok());
    EXPECT_TRUE(laz::find_laszip_record(source, layout, l.laszip).ok());
    EXPECT_TRUE(
        laz::locate_chunks(source, l.laszip, layout.point_data_offset, layout.point_count, table)
            .ok());
    l.data = layout.point_data_offset;
    l.table = fixture::value_at<uint64_t>(l.bytes, l.data);
    l.record = l.data - laz::laszip_record_bytes(l.laszip).size();
    l.chunks = table.chunks;
    return l;
}

std::string decompress_message(const Bytes &bytes) {
    laz::MemorySource source(bytes.data(), bytes.size());
    Bytes las;
    const laz::Status s = laz::decompress_las(source, las);
    return s.ok() ? "(no failure)" : s.message();
}

// Replaces the chunk table by one of the given entries.
void new_table(Laz &l, std::vector<laz::ChunkEntry> entries) {
    l.bytes.resize(l.table);
    const Bytes t = laz::chunk_table_bytes(l.laszip, entries);
    l.bytes.insert(l.bytes.end(), t.begin(), t.end());
}

struct FileFault {
    const char *name;
    uint8_t format;
    bool variable;
    void (*damage)(Laz &l);
    // The message, with {table}, {size}, {beyond}, {chunk2} for the table's
    // offset, the file's size after the damage, 100 bytes past it and the
    // second chunk's offset.
    std::string message;
};

// Cases print as their name in the tests' names.
void PrintTo(const FileFault &c, std::ostream *os) {
    *os << c.name;
}

std::string expected(const FileFault &c, const Laz &l) {
    std::string m = c.message;
    const std::pair<const char *, uint64_t> fields[] = {{"{table}", l.table},
                                                        {"{size}", l.bytes.size()},
                                                        {"{beyond}", l.bytes.size() + 100},
                                                        {"{chunk2}", l.chunks[1].offset}};
    for (const auto &[key, value] : fields)
        for (size_t at; (at = m.find(key)) != std::string::npos;)
            m.replace(at, std::strlen(key), std::to_string(value));
    return m;
}

class LazRefusedFile : public ::testing::TestWithParam<FileFault> {};

TEST_P(LazRefusedFile, GivesItsMessage) {
    const FileFault &c = GetParam();
    Laz l = make_laz(c.format, c.variable);
    c.damage(l);
    EXPECT_EQ(decompress_message(l.bytes), expected(c, l));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LazRefusedFile,
    ::testing::Values(
        FileFault{"unknown_compressor", 1, false, [](Laz &l) { put16(l.bytes, l.record, 7); },
                  "the LASzip record names compressor 7, which the codec does not read (it reads 1, 2 "
                  "and 3)"},
        FileFault{"unknown_coder", 1, false, [](Laz &l) { put16(l.bytes, l.record + 2, 1); },
                  "the LASzip record names coder 1, which the codec does not read (it reads 0, "
                  "arithmetic)"},
        FileFault{"unknown_item_type", 1, false, [](Laz &l) { put16(l.bytes, l.record + 34, 42); },
                  "the LASzip record names item type 42, which the codec does not read"},
        FileFault{"waveform_item", 6, true, [](Laz &l) { put16(l.bytes, l.record + 34, 13); },
                  "the LASzip record names item WAVEPACKET14 (type 13), which the codec does not read"},
        FileFault{"unknown_item_version", 1, false, [](Laz &l) { put16(l.bytes, l.record + 38, 5); },
                  "the LASzip record names item POINT10 in version 5, which the codec does not read (it "
                  "reads versions 1 and 2)"},
        FileFault{"layered_item_version", 6, true, [](Laz &l) { put16(l.bytes, l.record + 38, 4); },
                  "the LASzip record names item POINT14 in version 4, which the codec does not read (it "
                  "reads version 3)"},
        FileFault{"item_of_another_compressor", 1, false,
                  [](Laz &l) { put16(l.bytes, l.record, 3); },
                  "the LASzip record names item POINT10 with compressor 3, which does not take it"},
        FileFault{"item_size", 1, false, [](Laz &l) { put16(l.bytes, l.record + 36, 22); },
                  "the LASzip record names item POINT10 of 22 bytes, not 20"},
        FileFault{"items_against_format", 1, false, [](Laz &l) { l.bytes[104] = 0x80 | 3; },
                  "the LASzip record's items (POINT10 of 20 bytes, GPSTIME11 of 8 bytes) do not match "
                  "point format 3 with records of 28 bytes"},
        FileFault{"items_against_record_length", 6, true, [](Laz &l) { put16(l.bytes, 105, 32); },
                  "the LASzip record's items (POINT14 of 30 bytes) do not match point format 6 with "
                  "records of 32 bytes"},
        FileFault{"record_too_short", 1, false, [](Laz &l) { put16(l.bytes, l.record - 34, 20); },
                  "the LASzip record holds 20 bytes, fewer than the 34 of its fixed fields"},
        FileFault{"no_record", 1, false, [](Laz &l) { l.bytes[l.record - 54 + 15] = 'X'; },
                  "the file has no LASzip record"},
        FileFault{"truncated_fixed", 1, false,
                  [](Laz &l) { l.bytes.resize(l.chunks[1].offset + 100); },
                  "the chunk table's offset ({table}) points outside the file ({size} bytes); read "
                  "chunk after chunk instead, chunk 2 at byte {chunk2}: its bytes run out before its "
                  "10000 records end"},
        FileFault{"truncated_variable", 6, true,
                  [](Laz &l) { l.bytes.resize(l.chunks[1].offset + 100); },
                  "the chunk table's offset ({table}) points outside the file ({size} bytes)"},
        FileFault{"table_outside", 6, true, [](Laz &l) { put64(l.bytes, l.data, l.bytes.size() + 100); },
                  "the chunk table's offset ({beyond}) points outside the file ({size} bytes)"},
        FileFault{"point_counts_lie", 6, true,
                  [](Laz &l) {
                      l.chunks[1].point_count = 9000;
                      new_table(l, l.chunks);
                  },
                  "the chunk table's point counts add up to 59000, not the header's 60000"},
        FileFault{"byte_counts_run_past_the_table", 6, true,
                  [](Laz &l) {
                      l.chunks[0].byte_count += 5;
                      new_table(l, l.chunks);
                  },
                  "the chunk table's byte counts run past its own start (byte {table}) at chunk 2"},
        FileFault{"byte_counts_short", 6, true,
                  [](Laz &l) {
                      l.chunks[0].byte_count -= 5;
                      new_table(l, l.chunks);
                  },
                  "chunk 1 of 2: the chunk's bytes run out before its 50000 records are decoded"},
        FileFault{"table_lists_too_many_chunks", 6, true,
                  [](Laz &l) {
                      l.chunks.push_back(l.chunks[1]);
                      new_table(l, l.chunks);
                  },
                  "the chunk table's byte counts run past its own start (byte {table}) at chunk 3"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- One chunk's faults -------------------------------------------------------------

struct ChunkFault {
    const char *name;
    uint8_t format;
    int64_t bytes_cut;   // from the chunk's end; when negative, the bytes kept
    int64_t count_diff;  // to the chunk's 50,000 records
    std::string message;
};

// Cases print as their name in the tests' names.
void PrintTo(const ChunkFault &c, std::ostream *os) {
    *os << c.name;
}

class LazRefusedChunk : public ::testing::TestWithParam<ChunkFault> {};

TEST_P(LazRefusedChunk, GivesItsMessage) {
    const ChunkFault &c = GetParam();
    const Laz l = make_laz(c.format, false);
    const laz::ChunkEntry &e = l.chunks[0];
    const uint64_t size = c.bytes_cut >= 0 ? e.byte_count - c.bytes_cut : -c.bytes_cut;
    Bytes chunk(l.bytes.begin() + e.offset, l.bytes.begin() + e.offset + size);
    const uint64_t count = e.point_count + c.count_diff;
    Bytes records(count * l.laszip.record_length());
    const laz::Status s =
        laz::decode_chunk(l.laszip, chunk.data(), chunk.size(), count, records.data());
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.message(), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LazRefusedChunk,
    ::testing::Values(ChunkFault{"pointwise_runs_out", 1, 10, 0,
                                 "the chunk's bytes run out before its 50000 records are decoded"},
                      ChunkFault{"pointwise_fewer_than_claimed", 1, 0, 1,
                                 "the chunk's bytes run out before its 50001 records are decoded"},
                      ChunkFault{"pointwise_more_than_claimed", 1, 0, -1,
                                 "the chunk holds more than its 49999 records"},
                      ChunkFault{"layered_runs_out", 6, 10, 0,
                                 "the chunk's bytes run out before its 50000 records are decoded"},
                      ChunkFault{"layered_fewer_than_claimed", 6, 0, 1,
                                 "the chunk holds 50000 records, not 50001"},
                      ChunkFault{"layered_more_than_claimed", 6, 0, -1,
                                 "the chunk holds 50000 records, not 49999"},
                      ChunkFault{"layered_header_cut", 6, -40, 0,
                                 "the chunk's bytes run out before its 50000 records are decoded"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Random bytes ------------------------------------------------------------------------

// Chunks of random bytes, and valid chunks with bytes changed at random,
// decode to some records or to a failure, within the buffers (the sanitizer
// builds check) and in bounded time.
TEST(LazRandomBytes, NeverCrashOrHang) {
    for (uint8_t format : {3, 8}) {
        const Laz l = make_laz(format, false);
        const laz::ChunkEntry &e = l.chunks[1];
        const Bytes valid(l.bytes.begin() + e.offset, l.bytes.begin() + e.offset + e.byte_count);
        Bytes records(e.point_count * l.laszip.record_length());
        std::mt19937_64 engine(format);
        for (int round = 0; round < 40; ++round) {
            Bytes chunk = valid;
            if (round % 2 == 0) {
                chunk.resize(engine() % (2 * valid.size()));
                for (uint8_t &b : chunk) b = static_cast<uint8_t>(engine());
            } else {
                for (int k = 0; k < 1 + round; ++k)
                    chunk[engine() % chunk.size()] ^= static_cast<uint8_t>(1 + engine() % 255);
            }
            laz::decode_chunk(l.laszip, chunk.data(), chunk.size(), e.point_count, records.data());
        }
    }
}

TEST(LazRandomBytes, RandomLaszipRecordsParseOrFail) {
    std::mt19937_64 engine(5);
    for (int round = 0; round < 2000; ++round) {
        Bytes b(engine() % 80);
        for (uint8_t &x : b) x = static_cast<uint8_t>(engine() % (round % 3 == 0 ? 16 : 256));
        laz::LaszipRecord r;
        if (laz::parse_laszip_record(b.data(), b.size(), r).ok()) {
            EXPECT_GE(r.compressor, 1);
            EXPECT_LE(r.compressor, 3);
        }
    }
}

}  // namespace
