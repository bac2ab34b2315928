// The LAZ test vectors written by another program: each decodes to its LAS
// twin's records byte for byte, whole, block by block and chunk by chunk in
// any order; its LASzip record is the one the manifest lists; and the
// codec's writer, given the twin's records and chunk size, writes as few
// bytes (within 1 %).
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "las/laz/laz.h"
#include "survey_records.h"

namespace {

using laz_test::Bytes;

struct Vector {
    std::string name;  // without .laz
    unsigned format = 0;
    unsigned record_length = 0;
    uint64_t points = 0;
    unsigned compressor = 0;
    std::string items;  // type:size:version, separated by spaces
    uint32_t chunk_size = 0;
};

// Cases print as their name in the tests' names.
void PrintTo(const Vector &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Vector> manifest() {
    std::vector<Vector> out;
    const std::string folder = laz_test::fixtures_folder();
    if (folder.empty()) return out;
    std::ifstream in(folder + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // the columns' names
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, '\t');) f.push_back(cell);
        if (f.size() < 8) continue;
        Vector v;
        v.name = f[0].substr(0, f[0].size() - 4);
        v.format = static_cast<unsigned>(std::stoul(f[2]));
        v.record_length = static_cast<unsigned>(std::stoul(f[3]));
        v.points = std::stoull(f[4]);
        v.compressor = static_cast<unsigned>(std::stoul(f[5]));
        v.items = f[6];
        v.chunk_size = static_cast<uint32_t>(std::stoul(f[7]));
        out.push_back(v);
    }
    return out;
}

TEST(LazFixtures, FolderPresent) {
    if (laz_test::fixtures_folder().empty())
        GTEST_SKIP() << "the LAZ test vectors are not at " << KAVELIN_LAZ_FIXTURES
                     << " (set the CMake cache variable KAVELIN_LAZ_FIXTURES)";
    EXPECT_GE(manifest().size(), 18u);
}

class LazFixture : public ::testing::TestWithParam<Vector> {
  protected:
    void SetUp() override {
        const std::string base = laz_test::fixtures_folder() + "/" + GetParam().name;
        laz_ = fixture::read_file(base + ".laz");
        twin_ = laz_test::records_of(fixture::read_file(base + ".las"));
        source_ = std::make_unique<laz::MemorySource>(laz_.data(), laz_.size());
        ASSERT_TRUE(laz::read_las_layout(*source_, layout_).ok());
        const laz::Status s = laz::find_laszip_record(*source_, layout_, record_);
        ASSERT_TRUE(s.ok()) << s.message();
    }
    Bytes laz_, twin_;
    std::unique_ptr<laz::MemorySource> source_;
    laz::LasLayout layout_;
    laz::LaszipRecord record_;
};

TEST_P(LazFixture, RecordIsTheManifests) {
    const Vector &v = GetParam();
    EXPECT_TRUE(layout_.compressed);
    EXPECT_EQ(layout_.point_format, v.format);
    EXPECT_EQ(layout_.record_length, v.record_length);
    EXPECT_EQ(layout_.point_count, v.points);
    EXPECT_EQ(record_.compressor, v.compressor);
    EXPECT_EQ(record_.chunk_size, v.chunk_size);
    std::string items;
    for (const laz::Item &i : record_.items)
        items += (items.empty() ? "" : " ") + std::to_string(i.type) + ":" +
                 std::to_string(i.size) + ":" + std::to_string(i.version);
    EXPECT_EQ(items, v.items);
    const laz::Status s = laz::check_laszip_record(record_, v.format, v.record_length);
    EXPECT_TRUE(s.ok()) << s.message();
}

TEST_P(LazFixture, DecodesToTheTwinsRecords) {
    Bytes las;
    const laz::Status s = laz::decompress_las(*source_, las);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(laz_test::records_of(las) == twin_);
}

TEST_P(LazFixture, ReadInBlocksGivesTheTwinsRecords) {
    laz::PointReader reader;
    laz::Status s = reader.open(*source_, record_, layout_.point_data_offset, layout_.point_count);
    ASSERT_TRUE(s.ok()) << s.message();
    Bytes records(twin_.size());
    const uint64_t block = 777;  // across the chunks' ends
    for (uint64_t done = 0; done < layout_.point_count && s.ok(); done += block) {
        const uint64_t n = std::min(block, layout_.point_count - done);
        s = reader.read(records.data() + done * layout_.record_length, n);
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(records == twin_);
}

TEST_P(LazFixture, ChunksDecodeOnTheirOwnInAnyOrder) {
    laz::ChunkTable table;
    laz::Status s = laz::locate_chunks(*source_, record_, layout_.point_data_offset,
                                       layout_.point_count, table);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_FALSE(table.recovered);
    Bytes records(twin_.size());
    for (size_t k = table.chunks.size(); k-- > 0;) {
        const laz::ChunkEntry &e = table.chunks[k];
        Bytes chunk(e.byte_count);
        ASSERT_TRUE(source_->read_at(e.offset, chunk.data(), chunk.size()).ok());
        s = laz::decode_chunk(record_, chunk.data(), chunk.size(), e.point_count,
                              records.data() + e.first_point * layout_.record_length);
        ASSERT_TRUE(s.ok()) << "chunk " << k << ": " << s.message();
    }
    EXPECT_TRUE(records == twin_);
}

// The LASzip record's payload as the reference writer wrote it.
Bytes laszip_payload(const Bytes &laz) {
    const size_t header = fixture::value_at<uint16_t>(laz, 94);
    const uint32_t count = fixture::value_at<uint32_t>(laz, 100);
    size_t at = header;
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t length = fixture::value_at<uint16_t>(laz, at + 20);
        const char *user = reinterpret_cast<const char *>(laz.data() + at + 2);
        if (std::string(user, strnlen(user, 16)) == "laszip encoded")
            return Bytes(laz.begin() + at + 54, laz.begin() + at + 54 + length);
        at += 54 + length;
    }
    return {};
}

// The record the codec makes for the format and record length is the
// writers' own, byte for byte (versions, options, chunk size, counts, items).
TEST_P(LazFixture, RecordIsTheOneWritersMake) {
    if (record_.compressor == laz::kPointwise)
        GTEST_SKIP() << "an old layout the codec does not write";
    laz::LaszipRecord ours;
    ASSERT_TRUE(laz::make_laszip_record(layout_.point_format, layout_.record_length, ours).ok());
    EXPECT_TRUE(laz::laszip_record_bytes(ours) == laszip_payload(laz_));
    const Bytes vlr = laz::laszip_vlr_bytes(ours);
    ASSERT_EQ(vlr.size(), 54 + laszip_payload(laz_).size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(vlr.data() + 2), 14), "laszip encoded");
    EXPECT_EQ(vlr[16], 0);
    EXPECT_EQ(fixture::value_at<uint16_t>(vlr, 18), 22204);
    EXPECT_EQ(fixture::value_at<uint16_t>(vlr, 20), vlr.size() - 54);
}

// The reference writers' size: the point data past the chunk table's offset.
TEST_P(LazFixture, WriterIsAsCompactAsTheReference) {
    if (record_.compressor == laz::kPointwise)
        GTEST_SKIP() << "an old layout the codec does not write";
    laz::LaszipRecord ours;
    ASSERT_TRUE(laz::make_laszip_record(layout_.point_format, layout_.record_length, ours).ok());
    ours.chunk_size = record_.chunk_size;
    uint64_t bytes = 8;
    std::vector<laz::ChunkEntry> chunks;
    const size_t length = layout_.record_length;
    for (uint64_t first = 0; first < layout_.point_count; first += ours.chunk_size) {
        const uint64_t n = std::min<uint64_t>(ours.chunk_size, layout_.point_count - first);
        Bytes chunk;
        ASSERT_TRUE(laz::encode_chunk(ours, twin_.data() + first * length, n, chunk).ok());
        chunks.push_back({0, chunk.size(), n, first});
        bytes += chunk.size();
    }
    bytes += laz::chunk_table_bytes(ours, chunks).size();
    const double reference = static_cast<double>(laz_.size() - layout_.point_data_offset);
    EXPECT_LE(static_cast<double>(bytes), reference * 1.01) << "reference " << reference;
}

INSTANTIATE_TEST_SUITE_P(Vectors, LazFixture, ::testing::ValuesIn(manifest()),
                         [](const auto &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LazFixture);

}  // namespace
