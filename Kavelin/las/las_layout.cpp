// The layout of a survey's inputs and the values that follow from it.
#include "las/las_layout.h"

uint16_t format_record_size(uint8_t format) {
    static const uint16_t sizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format < 11 ? sizes[format] : 0;
}

LasLayout las_layout(uint8_t minor, uint8_t format, uint16_t record_length) {
    LasLayout l;
    l.minor = minor;
    l.format = format;
    l.record_length = record_length;
    l.header_size = header_size_of_version(minor);
    l.return_mask = format >= 6 ? 15 : 7;
    l.tile_limit = minor == 4 ? UINT64_MAX : UINT32_MAX;
    return l;
}

LasLayout layout_of_type_code(int16_t code) {
    if (code >= 1 && code <= 4)
        return las_layout(static_cast<uint8_t>((code - 1) / 2),
                          static_cast<uint8_t>((code - 1) % 2),
                          static_cast<uint16_t>(las_record_size(code)));
    if (code >= 5 && code <= 8)
        return las_layout(2, static_cast<uint8_t>(code - 5),
                          static_cast<uint16_t>(las_record_size(code)));
    return las_layout(2, 0, 0);  // no record layout
}
