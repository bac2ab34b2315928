// LAZ files in the format layer: a LAZ input's checks (its header on its
// point format without the compression bits, its LASzip record against the
// header), the bytes before the point data of a LAZ file made from those of
// its LAS twin and back, and the header fields that tell the two apart. The
// codec itself (las/laz/laz.h) knows nothing of the tiler's headers.
#ifndef KAVELIN_LAZ_FILES_H
#define KAVELIN_LAZ_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "las/las_header.h"
#include "las/las_layout.h"
#include "las/laz/laz.h"

// The point format as a header stores it: the format in the low six bits, a
// LAZ file's compression bit (bit 7, or bit 6 of older writers) above them.
constexpr uint8_t kCompressionBit = 0x80;
inline bool is_compressed_format(uint8_t stored) {
    return (stored & 0xC0) != 0;
}
inline uint8_t plain_format(uint8_t stored) {
    return static_cast<uint8_t>(stored & 0x3F);
}

// True when the name ends in ".laz", in any case.
bool has_laz_extension(const char *filename);

// The survey's checks of a LAZ input (-x), in the place of check_las and of
// the checks of LAS 1.3 and 1.4: a regular file, its header checked as a LAS
// file's of the same version on its point format without the compression
// bits, then its LASzip record found, parsed and checked against the point
// format and record length (an unknown compressor, item or version refused by
// name). Prints the reason and returns false on a refusal; on success the
// type code (LAS 1.0 to 1.2; 0 for LAS 1.3 and 1.4) and the layout are set.
bool check_laz_input(const char *filename, int16_t *type, LasLayout *layout);

// The bytes before the point data of a LAZ file's LAS twin, made in place
// from the LAZ file's own (`region`, its first OffsetToData bytes): its
// LASzip record left out, the header's point format without the
// compression bits, its offset to the point data and VLR count to match.
// False, with the reason in *why, when its VLRs do not lie before the point
// data.
bool uncompressed_region(std::vector<unsigned char> &region, std::string *why);
// The bytes before the point data of a LAZ file, made in place from those
// of its LAS twin (`region`): the LASzip VLR `vlr` after the other VLRs
// (before any bytes that follow them), the header's compression bit set, its
// offset to the point data and VLR count to match. False, with the reason in
// *why, when its VLRs do not lie before the point data.
bool compressed_region(std::vector<unsigned char> &region, const std::vector<uint8_t> &vlr,
                       std::string *why);
// The same fields in a header of the LAS twin: the compression bit, the
// offset to the point data grown by the LASzip VLR's `vlr_bytes`, one VLR
// more.
void set_compressed_fields(LAS14Header *header, uint32_t vlr_bytes);

#endif  // KAVELIN_LAZ_FILES_H
