// The final header of a tile, as the single run and the merge of a split run
// both make it: every byte of the template (the last input's header) except
// the generating-software text, the tile's counts and extent, and the layout
// fields of the header the tile was created with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Kavelin.h"

namespace {

// Writes `value`'s bytes (little-endian, as the file holds them) at `at`.
template <typename T>
void put(unsigned char *bytes, size_t at, T value) {
    memcpy(bytes + at, &value, sizeof value);
}

// A template and a header of creation whose every byte differs, up to 375.
struct Headers {
    unsigned char templ[375];
    unsigned char own[375];
    Headers() {
        for (size_t k = 0; k < sizeof templ; ++k) {
            templ[k] = static_cast<unsigned char>(k * 7 + 1);
            own[k] = static_cast<unsigned char>(k * 13 + 5);
        }
    }
};

TileStats some_tile(uint64_t points) {
    TileStats stats = TileStats::start();
    stats.records = points;
    for (int k = 1; k <= 15; ++k) stats.returns[k] = 11 * k;
    stats.returns[0] = 99;  // the records without a return number: not a header field
    stats.low = XYPair{1.25, -3.75};
    stats.high = XYPair{2.5, 4.0};
    stats.Zmin = -0.5;
    stats.Zmax = 6.125;
    return stats;
}

// The fields of bytes 0 to 226 by the rule, given the legacy counts.
void expect_base(unsigned char *expected, const Headers &h, const TileStats &stats, uint32_t points,
                 const uint32_t returns[5]) {
    memcpy(expected + 58, "Vostrel_LiDAR Utilities", 24);  // 23 characters and a zero
    memcpy(expected + 94, h.own + 94, 2);                  // header size
    memcpy(expected + 96, h.own + 96, 4);                  // offset to point data
    memcpy(expected + 100, h.own + 100, 4);                // variable length records
    put(expected, 107, points);
    for (int k = 0; k < 5; ++k) put(expected, 111 + 4 * k, returns[k]);
    put(expected, 179, stats.high[0]);
    put(expected, 187, stats.low[0]);
    put(expected, 195, stats.high[1]);
    put(expected, 203, stats.low[1]);
    put(expected, 211, stats.Zmax);
    put(expected, 219, stats.Zmin);
}

// The first `bytes` bytes of the final header, against the expected ones.
void expect_bytes(const LAS14Header &header, const unsigned char *expected, size_t bytes) {
    unsigned char got[375];
    memcpy(got, &header, sizeof got);
    for (size_t k = 0; k < bytes; ++k)
        EXPECT_EQ(static_cast<unsigned>(got[k]), static_cast<unsigned>(expected[k]))
            << "byte " << k;
}

// A tile of LAS 1.0 to 1.3, whose counts fit the legacy fields.
struct LegacyCase {
    uint32_t points;
    LasLayout layout;
    bool las13;  // the header has the start of the waveform data packet record
};

// The final header of the case's tile by the rule, by byte offset of the
// LAS 1.2 header: nothing past byte 226 but, in LAS 1.3, the waveform data's
// start, which is zero.
void expect_legacy_final_header(const LegacyCase &c) {
    const Headers h;
    const TileStats stats = some_tile(c.points);
    LAS14Header header;
    memcpy(&header, h.templ, sizeof header);
    LAS14Header created;
    memcpy(&created, h.own, sizeof created);
    set_final_tile_header(&header, stats, created, c.layout);

    unsigned char expected[375];
    memcpy(expected, h.templ, sizeof expected);
    const uint32_t returns[5] = {11, 22, 33, 44, 55};
    expect_base(expected, h, stats, c.points, returns);
    if (c.las13) put(expected, 227, uint64_t{0});  // start of the waveform data packet record
    expect_bytes(header, expected, sizeof expected);
}

TEST(FinalTileHeader, TakesTheTileFieldsAndKeepsEveryOtherTemplateByte) {
    expect_legacy_final_header({0x01020304u, layout_of_type_code(5), false});
}

TEST(FinalTileHeader, OfLas13HasNoWaveformData) {
    expect_legacy_final_header({4000000000u, las_layout(3, 1, 28), true});
}

// LAS 1.4: the 64-bit counts, returns 1 to 15, the legacy counts by their
// rule, the extended VLRs (as many as the header of creation counts) right
// after the records, and no waveform data.
struct Las14Case {
    const char *label;
    uint8_t format;
    uint16_t record_length;
    uint64_t points;
    uint32_t extended_vlrs;
    bool legacy;  // the legacy counts hold the counts
};

void PrintTo(const Las14Case &c, std::ostream *os) {
    *os << c.label;
}

class FinalLas14Header : public ::testing::TestWithParam<Las14Case> {};

TEST_P(FinalLas14Header, FollowsTheRuleOfTheLegacyCounts) {
    const Las14Case &c = GetParam();
    const Headers h;
    const TileStats stats = some_tile(c.points);
    LAS14Header header;
    memcpy(&header, h.templ, sizeof header);
    LAS14Header created;
    memcpy(&created, h.own, sizeof created);
    created.NumberOfExtendedVariableLengthRecords = c.extended_vlrs;
    set_final_tile_header(&header, stats, created, las_layout(4, c.format, c.record_length));

    unsigned char expected[375];
    memcpy(expected, h.templ, sizeof expected);
    const uint32_t counted[5] = {11, 22, 33, 44, 55};
    const uint32_t zeros[5] = {0, 0, 0, 0, 0};
    expect_base(expected, h, stats, c.legacy ? static_cast<uint32_t>(c.points) : 0,
                c.legacy ? counted : zeros);
    put(expected, 227, uint64_t{0});
    uint32_t offset_to_data;
    memcpy(&offset_to_data, h.own + 96, sizeof offset_to_data);
    put(expected, 235,
        c.extended_vlrs == 0 ? uint64_t{0} : offset_to_data + c.points * c.record_length);
    put(expected, 243, c.extended_vlrs);
    put(expected, 247, c.points);
    for (int k = 0; k < 15; ++k) put(expected, 255 + 8 * k, uint64_t{11} * (k + 1));
    expect_bytes(header, expected, sizeof expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FinalLas14Header,
    ::testing::Values(Las14Case{"format_6_legacy_0", 6, 30, 1000, 0, false},
                      Las14Case{"format_8_extra_bytes_with_evlrs", 8, 42, 1000, 2, false},
                      Las14Case{"format_1_fits_32_bits", 1, 28, 4294967295u, 1, true},
                      Las14Case{"format_3_passes_32_bits", 3, 34, 4294967296u, 0, false}),
    [](const ::testing::TestParamInfo<Las14Case> &info) { return std::string(info.param.label); });

}  // namespace
