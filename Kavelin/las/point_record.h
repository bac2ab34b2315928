// The leading fields of a LAS point record of any format, and the rule of
// its return number.
#ifndef KAVELIN_LAS_POINT_RECORD_H
#define KAVELIN_LAS_POINT_RECORD_H

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The leading fields of a point record of any format (X, Y and Z stand at the
// same places in all; byte 14 holds the return number).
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

// The return number of a point record: the bits of byte 14 that `mask`
// keeps, 7 (bits 0 to 2) in point formats 0 to 5 and 15 (bits 0 to 3) in
// formats 6 to 10 (LasLayout::return_mask).
[[gnu::always_inline]] inline unsigned return_number(const unsigned char *record, unsigned mask) {
    return record[offsetof(ReturnStruct, bitfield)] & mask;
}
// Counters by return number, one for each value the four bits can hold.
constexpr unsigned kReturnSlots = 16;

#endif  // KAVELIN_LAS_POINT_RECORD_H
