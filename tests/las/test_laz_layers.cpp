// The format layer's LAZ pieces, by their own contracts: records written in
// sequence become the same file whatever the lengths of the appends (chunks
// cut every chunk size of records, the records in wait read back), and the
// bytes before the point data of a LAZ file and of its LAS twin turn into
// each other.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavelin_run.h"
#include "las/las.h"
#include "las_fixture.h"

using namespace fixture;

namespace {

// A LAS 1.2 file of `count` format 1 records, a VLR of its own and header
// bytes beyond 227.
Bytes las_of(size_t count) {
    LasFile f;
    f.format = 1;
    f.header_extra = Bytes(5, 0xA5);
    f.vlrs = make_vlr("fixture", 3, Bytes(11, 0x5A));
    f.vlr_count = 1;
    for (size_t k = 0; k < count; ++k) {
        Point &p = f.add(static_cast<double>(k % 997), static_cast<double>(k % 331),
                         static_cast<double>(k % 17));
        p.GPSTime = 100.0 + static_cast<double>(k) * 0.01;
        p.Intensity = static_cast<uint16_t>(k * 7);
    }
    return las_bytes(f);
}

// The file the sequence writes from `las`, its records appended in runs of
// the lengths `runs` gives, one after another, cycling.
Bytes written_in_runs(const Bytes &las, const std::vector<uint64_t> &runs,
                      const std::string &path) {
    const uint32_t offset = value_at<uint32_t>(las, 96);
    const uint64_t count = value_at<uint32_t>(las, 107);
    laz::LaszipRecord record;
    EXPECT_TRUE(laz::make_laszip_record(1, 28, record).ok());
    std::vector<unsigned char> region(las.begin(), las.begin() + offset);
    std::string why;
    EXPECT_TRUE(compressed_region(region, laz::laszip_vlr_bytes(record), &why)) << why;
    region.resize(region.size() + 8, 0);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, region.data(), region.size(), 0), static_cast<ssize_t>(region.size()));
    LazSequence sequence = start_sequence(region.size() - 8);
    uint64_t done = 0;
    for (size_t k = 0; done < count; ++k) {
        const uint64_t n = std::min<uint64_t>(runs[k % runs.size()], count - done);
        EXPECT_EQ(append_sequence(fd, record, sequence, las.data() + offset + done * 28, n), 0);
        done += n;
    }
    uint64_t end = 0;
    EXPECT_EQ(finish_sequence(fd, record, sequence, &end), 0);
    close(fd);
    EXPECT_EQ(sequence.chunks.size(), (count + 49999) / 50000 - (sequence.waiting > 0 ? 1 : 0));
    return read_file(path);
}

TEST(LazSequence, GivesTheSameFileWhateverTheAppendsLengths) {
    TempDir dir;
    const Bytes las = las_of(120001);
    // The whole file compressed at once by the codec, in chunks of 50,000:
    // the sequence's file, for every way of cutting the appends.
    Bytes want;
    ASSERT_TRUE(laz::compress_las(las.data(), las.size(), want).ok());
    const std::vector<std::vector<uint64_t>> cuts = {
        {120001}, {1}, {50000}, {49999, 2}, {3333}, {70000, 1, 49999}, {12345, 50001}};
    for (const auto &runs : cuts) {
        SCOPED_TRACE("runs of " + std::to_string(runs[0]) + (runs.size() > 1 ? ", ..." : ""));
        const Bytes got = written_in_runs(las, runs, dir / "seq.laz");
        EXPECT_TRUE(got == want);
        const laz::MemorySource source(got.data(), got.size());
        std::vector<uint8_t> twin;
        ASSERT_TRUE(laz::decompress_las(source, twin).ok());
        EXPECT_TRUE(twin == las);
    }
}

TEST(LazRegions, TurnIntoEachOther) {
    const Bytes las = las_of(10);
    const uint32_t offset = value_at<uint32_t>(las, 96);
    laz::LaszipRecord record;
    ASSERT_TRUE(laz::make_laszip_record(1, 28, record).ok());
    const std::vector<uint8_t> vlr = laz::laszip_vlr_bytes(record);
    std::vector<unsigned char> region(las.begin(), las.begin() + offset);
    std::string why;
    ASSERT_TRUE(compressed_region(region, vlr, &why)) << why;
    // The LASzip VLR after the other one, the fields to match.
    EXPECT_EQ(region.size(), offset + vlr.size());
    EXPECT_EQ(value_at<uint32_t>(Bytes(region.begin(), region.end()), 96), region.size());
    EXPECT_EQ(value_at<uint32_t>(Bytes(region.begin(), region.end()), 100), 2u);
    EXPECT_EQ(region[104], 0x81);
    EXPECT_TRUE(std::equal(vlr.begin(), vlr.end(), region.end() - vlr.size()));
    ASSERT_TRUE(uncompressed_region(region, &why)) << why;
    EXPECT_TRUE(Bytes(region.begin(), region.end()) == Bytes(las.begin(), las.begin() + offset));
    // A twin's region has no LASzip record to leave out.
    EXPECT_FALSE(uncompressed_region(region, &why));
    EXPECT_EQ(why, "it has no LASzip record");
    // VLRs that claim more than the bytes before the point data.
    std::vector<unsigned char> short_region(las.begin(), las.begin() + offset - 3);
    EXPECT_FALSE(compressed_region(short_region, vlr, &why));
    EXPECT_EQ(why, "its VLRs run into its point data");
}

TEST(LazRegions, LazExtensionInAnyCase) {
    for (const char *name : {"a.laz", "A.LAZ", "dir/b.LaZ"}) EXPECT_TRUE(has_laz_extension(name));
    for (const char *name : {"a.las", "laz", ".laz", "a.lazy", "a_laz"})
        EXPECT_FALSE(has_laz_extension(name)) << name;
}

}  // namespace
