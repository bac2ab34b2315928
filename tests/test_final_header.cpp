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

TEST(FinalTileHeader, TakesTheTileFieldsAndKeepsEveryOtherTemplateByte) {
    unsigned char templ[227];
    unsigned char own[227];
    for (size_t k = 0; k < sizeof templ; ++k) {
        templ[k] = static_cast<unsigned char>(k * 7 + 1);
        own[k] = static_cast<unsigned char>(k * 13 + 5);
    }
    TileStruct stats{};
    stats.nPts = 0x01020304u;
    const uint32_t returns[5] = {11, 22, 33, 44, 55};
    memcpy(stats.Ret, returns, sizeof returns);
    stats.Xmin = 1.25;
    stats.Xmax = 2.5;
    stats.Ymin = -3.75;
    stats.Ymax = 4.0;
    stats.Zmin = -0.5;
    stats.Zmax = 6.125;
    stats.tmpNPts = 99;  // the last input's count: not a header field

    LAS12Header header;
    memcpy(&header, templ, sizeof header);
    LAS12Header created;
    memcpy(&created, own, sizeof created);
    set_final_tile_header(&header, stats, created);

    // The rule, by byte offset of the LAS 1.2 header.
    unsigned char expected[227];
    memcpy(expected, templ, sizeof expected);
    memcpy(expected + 58, "Vostrel_LiDAR Utilities", 24);  // 23 characters and a zero
    memcpy(expected + 94, own + 94, 2);                    // header size
    memcpy(expected + 96, own + 96, 4);                    // offset to point data
    memcpy(expected + 100, own + 100, 4);                  // variable length records
    put(expected, 107, stats.nPts);
    for (int k = 0; k < 5; ++k) put(expected, 111 + 4 * k, returns[k]);
    put(expected, 179, 2.5);    // max X
    put(expected, 187, 1.25);   // min X
    put(expected, 195, 4.0);    // max Y
    put(expected, 203, -3.75);  // min Y
    put(expected, 211, 6.125);  // max Z
    put(expected, 219, -0.5);   // min Z

    unsigned char got[227];
    memcpy(got, &header, sizeof got);
    for (size_t k = 0; k < sizeof got; ++k)
        EXPECT_EQ(static_cast<unsigned>(got[k]), static_cast<unsigned>(expected[k]))
            << "byte " << k;
}

}  // namespace
