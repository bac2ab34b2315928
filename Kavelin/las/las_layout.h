// The layout of a survey's inputs: their LAS version, point format and
// record length, which fix how their records are read and how the tiles'
// headers are written. LAS 1.0 to 1.2 as the library's type code gives them;
// LAS 1.3 (point formats 0 to 3) and LAS 1.4 (formats 0 to 3 and 6 to 8),
// which the survey accepts with -x.
#ifndef KAVELIN_LAS_LAYOUT_H
#define KAVELIN_LAS_LAYOUT_H

#include <cstdint>

#include "las/las_header.h"

// The version, point format and record length that every input of a survey
// shares, and what follows from them.
struct LasLayout {
    uint8_t minor = 2;                        // LAS 1.minor
    uint8_t format = 0;                       // point data format
    uint16_t record_length = 20;              // bytes of one record, extra bytes included
    uint16_t header_size = kLas12HeaderSize;  // public header bytes a tile's header takes
    uint8_t return_mask = 7;           // the bits of record byte 14 that hold the return number
    uint64_t tile_limit = UINT32_MAX;  // records a tile's header can count

    bool operator==(const LasLayout &) const = default;
};
// The layout of LAS 1.minor inputs of point format `format` whose records
// are `record_length` bytes long.
LasLayout las_layout(uint8_t minor, uint8_t format, uint16_t record_length);
// The layout of the inputs of a LAS 1.0 to 1.2 type code of the library (a
// code without records gives the format's record length of LAS 1.2).
LasLayout layout_of_type_code(int16_t code);
// LAS 1.3 and 1.4, which only -x lets a survey take.
inline bool is_extended_version(const LasLayout &layout) {
    return layout.minor >= 3;
}
// The size of a point record of a format of LAS 1.0 to 1.4 without extra
// bytes; 0 for a format that no version defines.
uint16_t format_record_size(uint8_t format);
// Records longer than their format's: they carry extra bytes.
inline bool has_extra_bytes(const LasLayout &layout) {
    return layout.record_length > format_record_size(layout.format);
}
// A layout that no type code of the library names, which only -x lets a
// survey take: LAS 1.3 and 1.4, and records that carry extra bytes.
inline bool beyond_type_codes(const LasLayout &layout) {
    return is_extended_version(layout) || has_extra_bytes(layout);
}

#endif  // KAVELIN_LAS_LAYOUT_H
