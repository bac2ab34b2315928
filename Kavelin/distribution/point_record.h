// The leading fields of a LAS point record.
#ifndef KAVELIN_POINT_RECORD_H
#define KAVELIN_POINT_RECORD_H

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The leading fields of a point record of any of the four formats.
struct ReturnStruct {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
};
#pragma pack(pop)
static_assert(sizeof(ReturnStruct) == 15, "ReturnStruct must be 15 bytes");
static_assert(offsetof(ReturnStruct, Y) == 4, "ReturnStruct Y at 4");
static_assert(offsetof(ReturnStruct, Z) == 8, "ReturnStruct Z at 8");
static_assert(offsetof(ReturnStruct, Intensity) == 12, "ReturnStruct Intensity at 12");
static_assert(offsetof(ReturnStruct, bitfield) == 14, "ReturnStruct bitfield at 14");

// The return number bits of a point record (the low three bits of
// bitfield), 0 to 7: what a tile's counts by return are kept by.
inline unsigned return_bits(const unsigned char *record) {
    return static_cast<unsigned>(record[offsetof(ReturnStruct, bitfield)] & 7);
}

#endif  // KAVELIN_POINT_RECORD_H
