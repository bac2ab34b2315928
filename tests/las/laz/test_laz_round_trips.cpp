// Records of every layout the codec writes, compressed and decompressed back
// byte for byte (the whole file: the LAS twin comes back as it went in);
// chunks decoded on threads of their own; variable chunk sizes; the chunk
// table at the file's end, missing or damaged.
#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "las/laz/laz.h"
#include "survey_records.h"

namespace {

using laz_test::Bytes;

struct Layout {
    const char *name;
    uint8_t format;
    uint16_t extra_bytes;
    size_t points;
    int minor;  // -1: 1.2 for formats 0 to 3, 1.4 for 6 to 8
};

// Cases print as their name in the tests' names.
void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.name;
}

Bytes compress(const Bytes &las, const laz::CompressOptions &options = {}) {
    Bytes laz;
    const laz::Status s = laz::compress_las(las.data(), las.size(), laz, options);
    EXPECT_TRUE(s.ok()) << s.message();
    return laz;
}

Bytes decompress(const Bytes &laz, laz::Status *status = nullptr) {
    laz::MemorySource source(laz.data(), laz.size());
    Bytes las;
    const laz::Status s = laz::decompress_las(source, las);
    if (status != nullptr)
        *status = s;
    else
        EXPECT_TRUE(s.ok()) << s.message();
    return las;
}

class LazRoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(LazRoundTrip, DecompressGivesBackTheFile) {
    const Layout &c = GetParam();
    const Bytes las = fixture::las_bytes(
        laz_test::survey_file(c.format, c.points, c.extra_bytes, c.points + c.format, c.minor));
    const Bytes laz = compress(las);
    // The header says compressed, with one more VLR: the LASzip record.
    laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    ASSERT_TRUE(laz::read_las_layout(source, layout).ok());
    EXPECT_TRUE(layout.compressed);
    EXPECT_EQ(laz[104], c.format | 0x80);
    EXPECT_EQ(layout.vlr_count, 1u);
    laz::LaszipRecord record;
    ASSERT_TRUE(laz::find_laszip_record(source, layout, record).ok());
    EXPECT_EQ(record.compressor, c.format >= 6 ? 3 : 2);
    EXPECT_EQ(record.chunk_size, 50000u);
    laz::ChunkTable table;
    ASSERT_TRUE(
        laz::locate_chunks(source, record, layout.point_data_offset, layout.point_count, table)
            .ok());
    EXPECT_EQ(table.chunks.size(), (c.points + 49999) / 50000);
    EXPECT_TRUE(decompress(laz) == las);
}

std::vector<Layout> layouts() {
    std::vector<Layout> out;
    static const char *const kNames[] = {"f0", "f1", "f2", "f3", "", "", "f6", "f7", "f8"};
    static std::vector<std::string> names;  // kept for the cases' lifetime
    names.reserve(200);
    for (uint8_t format : {0, 1, 2, 3, 6, 7, 8}) {
        for (size_t points : {size_t{1}, size_t{50000}, size_t{50001}, size_t{150001}}) {
            for (uint16_t extra : {0, 3}) {
                if (points == 150001 && extra == 0) continue;
                names.push_back(std::string(kNames[format]) + "_" + std::to_string(points) +
                                (extra != 0 ? "_extra" + std::to_string(extra) : ""));
                out.push_back({names.back().c_str(), format, extra, points, -1});
            }
        }
    }
    out.push_back({"las13_f1", 1, 0, 60000, 3});
    out.push_back({"las14_f1_extra1", 1, 1, 60000, 4});
    out.push_back({"las14_f3", 3, 0, 60000, 4});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, LazRoundTrip, ::testing::ValuesIn(layouts()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LazRoundTrip, ExtendedVlrsFollowTheChunkTable) {
    fixture::LasFile f = laz_test::survey_file(6, 70000, 0, 5);
    f.evlrs = fixture::make_evlr("kavelin", 7, Bytes(300, 0x5A), "a test record");
    f.evlr_count = 1;
    const Bytes las = fixture::las_bytes(f);
    EXPECT_TRUE(decompress(compress(las)) == las);
}

// The chunks of a file, decoded each on a thread of its own, give the
// records of the whole file.
TEST(LazChunks, DecodeOnAnyThread) {
    const Bytes las = fixture::las_bytes(laz_test::survey_file(3, 260000, 2, 77));
    const Bytes laz = compress(las);
    laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    laz::LaszipRecord record;
    laz::ChunkTable table;
    ASSERT_TRUE(laz::read_las_layout(source, layout).ok());
    ASSERT_TRUE(laz::find_laszip_record(source, layout, record).ok());
    ASSERT_TRUE(
        laz::locate_chunks(source, record, layout.point_data_offset, layout.point_count, table)
            .ok());
    ASSERT_EQ(table.chunks.size(), 6u);
    Bytes records(layout.point_count * layout.record_length);
    std::vector<laz::Status> results(table.chunks.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = t; k < table.chunks.size(); k += 3) {
                const laz::ChunkEntry &e = table.chunks[k];
                Bytes chunk(e.byte_count);
                results[k] = source.read_at(e.offset, chunk.data(), chunk.size());
                if (results[k].ok())
                    results[k] =
                        laz::decode_chunk(record, chunk.data(), chunk.size(), e.point_count,
                                          records.data() + e.first_point * layout.record_length);
            }
        });
    for (std::thread &t : threads) t.join();
    for (const laz::Status &s : results) EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(records == laz_test::records_of(las));
}

// Chunks encoded on threads of their own are the bytes of the same chunks
// encoded in turn.
TEST(LazChunks, EncodeOnAnyThread) {
    const Bytes records =
        laz_test::records_of(fixture::las_bytes(laz_test::survey_file(7, 200000, 0, 3)));
    laz::LaszipRecord record;
    ASSERT_TRUE(laz::make_laszip_record(7, 36, record).ok());
    const size_t n = 4, per = 50000;
    std::vector<Bytes> alone(n), together(n);
    for (size_t k = 0; k < n; ++k)
        ASSERT_TRUE(laz::encode_chunk(record, records.data() + k * per * 36, per, alone[k]).ok());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < n; ++k)
        threads.emplace_back(
            [&, k] { laz::encode_chunk(record, records.data() + k * per * 36, per, together[k]); });
    for (std::thread &t : threads) t.join();
    for (size_t k = 0; k < n; ++k) EXPECT_TRUE(alone[k] == together[k]) << "chunk " << k;
}

TEST(LazChunks, VariableSizesComeFromTheTable) {
    const Bytes las = fixture::las_bytes(laz_test::survey_file(8, 60131, 0, 9));
    laz::CompressOptions options;
    options.variable_chunks = {1, 7, 50000, 123, 10000};
    const Bytes laz = compress(las, options);
    laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    laz::LaszipRecord record;
    laz::ChunkTable table;
    ASSERT_TRUE(laz::read_las_layout(source, layout).ok());
    ASSERT_TRUE(laz::find_laszip_record(source, layout, record).ok());
    EXPECT_EQ(record.chunk_size, laz::kVariableChunkSize);
    ASSERT_TRUE(
        laz::locate_chunks(source, record, layout.point_data_offset, layout.point_count, table)
            .ok());
    std::vector<uint64_t> counts;
    for (const laz::ChunkEntry &e : table.chunks) counts.push_back(e.point_count);
    EXPECT_EQ(counts, options.variable_chunks);
    EXPECT_TRUE(decompress(laz) == las);
}

// ---- The chunk table's place and faults ----------------------------------------------

// The LAZ file's point data offset and the chunk table's.
void table_place(const Bytes &laz, uint64_t &data, uint64_t &table) {
    laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    ASSERT_TRUE(laz::read_las_layout(source, layout).ok());
    data = layout.point_data_offset;
    table = fixture::value_at<uint64_t>(laz, data);
}

TEST(LazChunkTable, OffsetAtTheFilesEnd) {
    const Bytes las = fixture::las_bytes(laz_test::survey_file(1, 120000, 0, 4));
    Bytes laz = compress(las);
    uint64_t data, table;
    table_place(laz, data, table);
    fixture::put_at<uint64_t>(laz, data, UINT64_MAX);  // -1: look at the file's last 8 bytes
    laz.resize(laz.size() + 8);
    fixture::put_at<uint64_t>(laz, laz.size() - 8, table);
    EXPECT_TRUE(decompress(laz) == las);
}

struct TableFault {
    const char *name;
    uint8_t format;
    void (*damage)(Bytes &laz, uint64_t data, uint64_t table);
};

// Cases print as their name in the tests' names.
void PrintTo(const TableFault &c, std::ostream *os) {
    *os << c.name;
}

class LazDamagedTable : public ::testing::TestWithParam<TableFault> {};

// With chunks of a fixed size, the records are still read, chunk after chunk.
TEST_P(LazDamagedTable, FixedChunksAreFoundByDecoding) {
    const TableFault &c = GetParam();
    const Bytes las = fixture::las_bytes(laz_test::survey_file(c.format, 130000, 1, 21));
    Bytes laz = compress(las);
    uint64_t data, table;
    table_place(laz, data, table);
    c.damage(laz, data, table);
    laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    laz::LaszipRecord record;
    laz::ChunkTable chunks;
    ASSERT_TRUE(laz::read_las_layout(source, layout).ok());
    ASSERT_TRUE(laz::find_laszip_record(source, layout, record).ok());
    const laz::Status s = laz::locate_chunks(source, record, data, layout.point_count, chunks);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(chunks.recovered);
    ASSERT_EQ(chunks.chunks.size(), 3u);
    EXPECT_EQ(chunks.chunks[0].offset, data + 8);
    EXPECT_EQ(chunks.chunks[2].offset + chunks.chunks[2].byte_count, table);
    EXPECT_TRUE(laz_test::records_of(decompress(laz)) == laz_test::records_of(las));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LazDamagedTable,
    ::testing::Values(
        TableFault{"missing_pointwise", 1,
                   [](Bytes &l, uint64_t d, uint64_t) { fixture::put_at<uint64_t>(l, d, 0); }},
        TableFault{"missing_layered", 6,
                   [](Bytes &l, uint64_t d, uint64_t) { fixture::put_at<uint64_t>(l, d, 0); }},
        TableFault{"outside_pointwise", 3,
                   [](Bytes &l, uint64_t d, uint64_t) {
                       fixture::put_at<uint64_t>(l, d, l.size() + 1000);
                   }},
        TableFault{
            "end_missing_layered", 8,
            [](Bytes &l, uint64_t d, uint64_t) { fixture::put_at<uint64_t>(l, d, UINT64_MAX); }},
        TableFault{"cut_off_pointwise", 0, [](Bytes &l, uint64_t, uint64_t t) { l.resize(t + 9); }},
        TableFault{"lying_count_layered", 7, [](Bytes &l, uint64_t, uint64_t t) { l[t + 4] = 9; }},
        TableFault{"noise_pointwise", 2,
                   [](Bytes &l, uint64_t, uint64_t t) {
                       for (size_t k = t + 8; k < l.size(); ++k)
                           l[k] = static_cast<uint8_t>(k * 37);
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
